// The native commands the quick search runs itself, each with the arguments it takes; the lists
// it finds are read through the connections' and the saved queries' own commands.
import { invoke } from '../runtime/ipc';

export const showConnectionsWindow = () => invoke<null>('show_connections_window');
