// The rows every settings tab is built of: titled sections, labelled rows, segmented choices.
// Kept apart from the page, which imports every tab, so that the tabs never import the page.

// One titled group of settings rows.
export function Section({ title, hint, children }: { title: string; hint?: string; children: React.ReactNode }) {
  return (
    <section className="set-section" aria-label={title}>
      <h2>{title}</h2>
      {hint && <div className="hint">{hint}</div>}
      <div className="set-rows">{children}</div>
    </section>
  );
}

export function Row({ label, children, htmlFor }: { label: string; children: React.ReactNode; htmlFor?: string }) {
  return (
    <div className="set-row">
      <label htmlFor={htmlFor}>{label}</label>
      <div className="set-control">{children}</div>
    </div>
  );
}

// An On/Off choice as the segmented buttons every tab uses.
export function Choice<T extends string>({ value, options, onChange, label }: {
  value: T; options: readonly { value: T; label: string }[]; onChange: (v: T) => void; label: string;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.value} type="button" aria-pressed={value === o.value} onClick={() => onChange(o.value)}>{o.label}</button>
      ))}
    </div>
  );
}
