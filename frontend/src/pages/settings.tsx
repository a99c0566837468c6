import { startPage } from '../runtime/page';
import { PlaceholderPage } from './PlaceholderPage';

void startPage(() => <PlaceholderPage kind="Settings" />);
