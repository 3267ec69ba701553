// Folder names of the benchmark's trees, shared by the page and node.
export const WALK_DIR = 'drzewo';
export const READ_DIR = 'odczyt';
