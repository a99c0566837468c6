import { startPage } from '../runtime/page';
import { SettingsPage } from '../settings/SettingsPage';

void startPage(() => <SettingsPage />);
