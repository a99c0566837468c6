// The AI Provider tab of the settings window.
export function ProvidersTab() {
  return <div className="hint" data-testid="providers-tab">Not available yet</div>;
}
