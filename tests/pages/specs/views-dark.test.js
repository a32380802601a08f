// Screenshots of the main window's views in the dark scheme (harness/views.js).
import { viewTests } from '../harness/views.js';

viewTests('dark');
