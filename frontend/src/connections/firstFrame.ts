// The window's first frame: the connection list as it starts (its bar, its search field, an
// empty list and the editor's placeholder), drawn ahead of time in each interface language and
// kept in the page as templates. This runs before the page's scripts, which start after that
// frame and put the live page in its place. The copy takes no input: clicks and keys before the
// page is live would otherwise go to controls that do nothing, and the tests and assistive
// tools wait for the live page.
import { readLanguage, readZoom } from '../runtime/early';
import { readPaneSize } from '../ui/paneSize';

// The list pane's width; it was kept under "pane:connections" before every pane used one scheme.
export const listPane = { name: 'connections', initial: 240, min: 220, max: 480, olderKeys: ['pane:connections'] };

// The attribute that names a template's language.
export const languageAttribute = 'data-first-frame';

export function showFirstFrame(doc: Document = document): void {
  // The shell zooms the window's view once the page's scripts run; a frame drawn before would
  // be drawn at another size and jump to the zoomed one.
  if (readZoom() !== 100) return;
  const app = doc.getElementById('app');
  const pick = (language: string) => doc.querySelector<HTMLTemplateElement>(`template[${languageAttribute}="${language}"]`);
  const template = pick(readLanguage()) ?? pick('en');
  if (!app || !template) return;
  // The document's language as the page will set it: it picks the fonts of Chinese text.
  doc.documentElement.lang = template.getAttribute(languageAttribute)!;
  const frame = doc.createElement('div');
  frame.className = 'first-frame';
  frame.inert = true;
  frame.setAttribute('aria-hidden', 'true');
  frame.append(template.content.cloneNode(true));
  // The pane as wide as the page will draw it: the width the user dragged it to, if any.
  const pane = frame.querySelector<HTMLElement>('.list-pane');
  if (pane) pane.style.width = `${readPaneSize(listPane)}px`;
  app.replaceChildren(frame);
}
