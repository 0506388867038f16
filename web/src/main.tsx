import { render } from 'preact';
import { AppShell } from './app/app-shell';
import { panelScreens } from './dashboard/dashboard-screen';
import './style.css';

const root = document.getElementById('app');
if (!root) {
  throw new Error('Tallyfern mount point was not found');
}
render(<AppShell screens={panelScreens} />, root);
