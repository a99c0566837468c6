// The Keyboard Shortcuts tab: the application's shortcuts by group, read-only.
const shortcuts: readonly (readonly [group: string, name: string, keys: string])[] = [
  ['General', 'Quick Search', 'Ctrl+P'],
  ['General', 'Manage Connections', 'Ctrl+N'],
  ['General', 'Filter', 'Shift+Ctrl+F'],
  ['General', 'Refresh', 'Shift+Ctrl+R'],
  ['Tab', 'Previous Tab', 'Ctrl+['],
  ['Tab', 'Next Tab', 'Ctrl+]'],
  ['Tab', 'Switch Tab', 'Ctrl+1-9'],
  ['Tab', 'Close Tab', 'Ctrl+W'],
  ['Tab', 'Close All Tabs', 'Shift+Ctrl+W'],
  ['AI Assistant', 'AI Assistant', 'Shift+Ctrl+I'],
  ['AI Assistant', 'Clear Chat', 'Shift+Ctrl+K'],
  ['AI Assistant', 'Tool - Allow', 'Ctrl+Enter'],
  ['AI Assistant', 'Tool - Skip', 'Alt+Ctrl+Enter'],
  ['Table', 'Refresh', 'Ctrl+R'],
  ['Table', 'Filter', 'Ctrl+F'],
  ['Table', 'Previous Page', 'Ctrl+←'],
  ['Table', 'Next Page', 'Ctrl+→'],
  ['Table', 'First Page', 'Shift+Ctrl+←'],
  ['Table', 'Last Page', 'Shift+Ctrl+→'],
  ['Table', 'Select All Rows', 'Ctrl+A'],
  ['Table', 'Unselect All Rows', 'ESC'],
  ['Table', 'Edit Cell', 'Enter'],
  ['Table', 'Edit Row', 'Shift+Enter'],
  ['Table', 'Insert Row', 'Ctrl+I'],
  ['Table', 'Delete Rows', 'Backspace'],
  ['Table', 'Copy Cell', 'Ctrl+C'],
  ['Table', 'Copy Selected Rows', 'Shift+Ctrl+C'],
  ['Table', 'Resize column to fix content', 'Ctrl+E'],
  ['Table', 'Resize column to minimum', 'Shift+Ctrl+E'],
  ['Query', 'Run Current Statement', 'Ctrl+Enter'],
  ['Query', 'Run All Statement', 'Shift+Ctrl+Enter'],
  ['Query', 'Format SQL', 'Shift+Ctrl+L'],
  ['Query', 'Minify SQL', 'Shift+Ctrl+J'],
  ['Query', 'Find', 'Ctrl+F'],
  ['Edit Table', 'Refresh', 'Ctrl+R'],
  ['Schema Manager / Function Manager / Trigger Manager / Extension Manager', 'Refresh', 'Ctrl+R'],
  ['Schema Manager / Function Manager / Trigger Manager / Extension Manager', 'Find', 'Ctrl+F'],
  ['Console', 'Clear Screen', 'Ctrl+K'],
];

const groups = [...new Set(shortcuts.map(([g]) => g))];

export function ShortcutsTab() {
  return (
    <>
      {groups.map((g) => (
        <section key={g} className="set-section" aria-label={g}>
          <h2>{g}</h2>
          <table className="set-shortcuts">
            <tbody>
              {shortcuts.filter(([sg]) => sg === g).map(([, name, keys]) => (
                <tr key={name}><td>{name}</td><td><kbd>{keys}</kbd></td></tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </>
  );
}
