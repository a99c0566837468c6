import { startPage } from '../runtime/page';
import { ConnectionsPage } from '../connections/ConnectionsPage';

void startPage(() => <ConnectionsPage />);
