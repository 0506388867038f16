// The shared tokens and frame come first so that every component's own rules follow them.
import './style.css';
import { render } from 'preact';
import { AppShell } from './app/app-shell';
import { panelScreens } from './dashboard/dashboard-screen';
import { installChannelBridge } from './host/channel-bridge';
import { refuseNewWindows } from './host/new-windows';

// Inside the shell the bridge comes up before anything asks the core.
installChannelBridge();
refuseNewWindows();

const root = document.getElementById('app');
if (!root) {
  throw new Error('Tallyfern mount point was not found');
}
render(<AppShell screens={panelScreens} />, root);
