import { startPage } from '../runtime/page';
import { DatabasePage } from '../database/DatabasePage';

void startPage(() => <DatabasePage />);
