import { PlaceholderPage } from '../pages/PlaceholderPage';
export function ConnectionsPage() { return <PlaceholderPage kind="Connections" />; }
