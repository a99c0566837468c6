// Hands the keyboard to the tab that has just become the active one (opened from the quick
// search, say): its grid or editor once it shows, else the first field it has. Nothing is
// moved once the user has put the focus somewhere themselves meanwhile.
const primary = '.grid-scroller, .cm-content, [data-focus-first]';
const anyField = 'input:not([disabled]), textarea, [tabindex="0"], button:not([disabled])';
export const focusWait = 3000; // ms the tab may take to show its grid or editor

export function focusActiveTab(root: ParentNode = document): void {
  const until = performance.now() + focusWait;
  const look = () => {
    const active = document.activeElement;
    if (active && active !== document.body) return; // the user's own choice stands
    const body = root.querySelector<HTMLElement>('.db-tab-body:not([hidden])');
    const target = body?.querySelector<HTMLElement>(primary) ?? (performance.now() > until ? body?.querySelector<HTMLElement>(anyField) : null);
    if (target) { target.focus({ preventScroll: true }); return; }
    if (performance.now() <= until) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}
