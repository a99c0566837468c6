import { startPage } from '../runtime/page';
import { DatabasePage } from '../database/DatabasePage';
import { startWindow } from '../database/startWindow';
import { WindowStore } from '../window/store';

// The window connects while its page is drawn for the first time.
const store = new WindowStore();
startWindow(store);
void startPage(() => <DatabasePage store={store} started />);
