import { startPage } from '../runtime/page';
import { BackupPage } from '../backup/BackupPage';

void startPage(() => <BackupPage />);
