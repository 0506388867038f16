import { render } from 'preact';
import { App } from './app/App';
import './style.css';

const root = document.getElementById('app');
if (!root) {
  throw new Error('Tallyfern mount point was not found');
}
render(<App />, root);
