import { invoke } from './bridge.js';

// One method per command; arguments go through as given, null meaning the top level.
export const vaultApi = {
  status: () => invoke('status', {}),
  create: (key) => invoke('create_vault', { key }),
  unlock: (key) => invoke('unlock', { key }),
  lock: () => invoke('lock', {}),
  list: () => invoke('list_files', {}),
  inspect: (path) => invoke('inspect_path', { path }),
  hide: (path, folder) => invoke('hide_file', { path, folder }),
  open: (id) => invoke('open_file', { id }),
  restore: (id, dest) => invoke('restore_file', { id, dest }),
  createFolder: (name, parent) => invoke('create_folder', { name, parent }),
  renameFolder: (id, name) => invoke('rename_folder', { id, name }),
  deleteFolder: (id) => invoke('delete_folder', { id }),
  moveItems: (files, folders, target) => invoke('move_items', { files, folders, target }),
  thumbnail: (id) => invoke('thumbnail', { id }),
  preview: (id) => invoke('preview', { id }),
};

// The support page is the system browser's business; a failure to open it is not shown.
export function openSupport() {
  return invoke('open_support', {}).then(
    () => undefined,
    () => undefined,
  );
}

// The shell's file dialogs. Each answers nothing when the user cancels.
export const dialogApi = {
  pickFiles: (title) => invoke('plugin:dialog|open', { title, multiple: true, directory: false }),
  saveTarget: (title, defaultPath) => invoke('plugin:dialog|save', { title, defaultPath }),
};
