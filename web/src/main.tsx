// The shared tokens and frame come first so that every component's own rules follow them.
import './style.css';
import { render } from 'preact';
import { AppShell } from './app/app-shell';
import { panelScreens } from './dashboard/dashboard-screen';

const root = document.getElementById('app');
if (!root) {
  throw new Error('Tallyfern mount point was not found');
}
render(<AppShell screens={panelScreens} />, root);
