// Screenshots of the main window's views in the light scheme (harness/views.js).
import { viewTests } from '../harness/views.js';

viewTests('light');
