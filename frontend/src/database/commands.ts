// The native commands of the database window's frame, each with the arguments it takes.
import { invoke } from '../runtime/ipc';

// Moves the window with the pointer (a drag of the title bar or the tab bar's free space).
export const startDragging = () => invoke<null>('plugin:window|start_dragging');
// From now on the window's close asks the page first ("close-requested").
export const guardClose = () => invoke<null>('plugin:window|guard_close');
// The answer to a close request: the window closes, or it stays.
export const answerClose = (leave: boolean) => invoke<null>(leave ? 'plugin:window|confirm_close' : 'plugin:window|refuse_close');
export const showConnectionsWindow = () => invoke<null>('show_connections_window');
// The benchmark's chat, stored on the connection before the panel opens on it.
export const createChat = (cid: string) => invoke<number>('create_chat', { cid });
export const updateChatMessages = (id: number, messages: unknown[]) => invoke<null>('update_chat_messages', { id, messages });
