// The AI Agent tab of the settings window.
export function AgentsTab() {
  return <div className="hint" data-testid="agents-tab">Not available yet</div>;
}
