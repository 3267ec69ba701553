// Folder handles for the page, backed by the application's folder commands.
// The page gets the subset of the browser's folder-access interface that the
// chat's on-computer mode uses; the core sees only a root id and a relative
// path, never an absolute one. Outside the application this does nothing.
//
// A module: it runs after the page is parsed and before the page's own
// modules, which are the only users of window.VantelDesktop.folder. Its
// parts live under folder/.

import { installFolderAccess } from './folder/install.js';

installFolderAccess(window);
