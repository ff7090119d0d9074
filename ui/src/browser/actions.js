// The vault browser's actions: each one's command to the core, the fresh listing after it, its toast.
import { dialogApi, vaultApi } from '../api.js';
import { errorText } from '../errors.js';
import { hideAll, inspectPaths, pickedPaths, refusalText, uncarriedName } from '../hiding.js';
import { emptyListing, fileKey, folderKey, folderLabel, isImage, proposeFolderName, splitKeys } from '../items.js';
import { currentDict } from '../prefs.js';

// Built at every rendering; the state is read through `now()` as it is when an action runs.
export function browserActions({
  now,
  onLockRef,
  reloadList,
  setListing,
  setCurrentFolder,
  setSelection,
  clearThumbs,
  removeThumb,
  setBusyId,
  setToast,
  hiding,
  setFolderDialog,
  setMoveDialog,
  setViewerId,
  setCtxMenu,
}) {
  const showError = (failure) => setToast({ text: errorText(failure), error: true });

  const navigateTo = (id) => {
    setCurrentFolder(id ?? null);
    setSelection([]);
    setCtxMenu(null);
  };

  const goToParent = () => {
    const { currentFolder: here, listing: shown } = now();
    if (!here) return;
    const folder = shown.folders.find((f) => f.id === here);
    navigateTo(folder ? (folder.parent ?? null) : null);
  };

  const lockNow = async () => {
    setListing(emptyListing);
    clearThumbs();
    try {
      await vaultApi.lock();
    } catch {
      // Locked or not, the page leaves the vault.
    }
    onLockRef.current();
  };

  const selectAll = () => setSelection(now().visible.map((i) => i.key));

  // Hiding: the intake checks every path, the dialog confirms, the run hides one by one.
  const startHide = async (paths, target) => {
    if (now().modalOpen || paths.length === 0) return;
    const { items, refused, lastFailure } = await inspectPaths(paths, vaultApi.inspect);
    const refusal = refusalText(currentDict(), items.length, lastFailure);
    if (refusal) setToast({ text: refusal, error: true });
    if (items.length || refused.length) hiding.confirm(items, target, refused);
  };

  const pickFilesToHide = async () => {
    let answer;
    try {
      answer = await dialogApi.pickFiles(currentDict().chooseFiles);
    } catch (failure) {
      showError(failure);
      return;
    }
    await startHide(pickedPaths(answer), now().currentFolder);
  };

  const runHide = async () => {
    // One run per confirmation, however often the button is pressed.
    if (now().hideState?.phase !== 'confirm') return;
    const { items, target } = now().hideState;
    hiding.begin();
    const failures = await hideAll(items, target, vaultApi.hide, hiding.at);
    try {
      await reloadList();
    } catch {
      // The dialog reports the files; the listing is refreshed by the next change.
    }
    hiding.finish(items.length, failures);
  };

  const moveKeys = async (keys, target) => {
    const { files, folders } = splitKeys(keys);
    const folderIds = folders.filter((id) => id !== target);
    if (files.length === 0 && folderIds.length === 0) return;
    try {
      await vaultApi.moveItems(files, folderIds, target ?? null);
      const listing = await reloadList();
      setSelection([]);
      setToast({ text: currentDict().movedTo(folderLabel(listing, target)) });
    } catch (failure) {
      showError(failure);
    }
  };

  const openWithDefault = async (file) => {
    setBusyId(file.id);
    setToast({ text: currentDict().opening, sticky: true });
    try {
      await vaultApi.open(file.id);
      setToast(null);
    } catch (failure) {
      showError(failure);
    }
    setBusyId(null);
  };

  const restoreWithDialog = async (file) => {
    let dest;
    try {
      dest = await dialogApi.saveTarget(currentDict().restoreTitle, file.name);
    } catch (failure) {
      showError(failure);
      return;
    }
    // A destination that cannot be carried exactly is refused, never written to in another spelling.
    if (uncarriedName(dest) !== null) {
      setToast({ text: currentDict().errors.badDest, error: true });
      return;
    }
    if (typeof dest !== 'string' || dest === '') return;
    setBusyId(file.id);
    setToast({ text: currentDict().restoring, sticky: true });
    try {
      await vaultApi.restore(file.id, dest);
      removeThumb(file.id);
      setViewerId((shown) => (shown === file.id ? null : shown));
      await reloadList();
      setToast({ text: currentDict().restored });
    } catch (failure) {
      showError(failure);
    }
    setBusyId(null);
  };

  const activateItem = (item) => {
    if (item.kind === 'folder') navigateTo(item.folder.id);
    else if (isImage(item.file.name)) setViewerId(item.file.id);
    else openWithDefault(item.file);
  };

  const startNewFolder = () => {
    const { listing, currentFolder: here } = now();
    setFolderDialog({ mode: 'create', value: proposeFolderName(listing.folders, here), busy: false, error: '' });
  };

  const startRename = (folder) =>
    setFolderDialog({ mode: 'rename', id: folder.id, value: folder.name, busy: false, error: '' });

  const submitFolderDialog = async () => {
    const { folderDialog: dialog, currentFolder: here } = now();
    setFolderDialog({ ...dialog, busy: true, error: '' });
    try {
      if (dialog.mode === 'create') {
        const folder = await vaultApi.createFolder(dialog.value, here ?? null);
        await reloadList();
        setSelection([folderKey(folder.id)]);
      } else if (dialog.id) {
        await vaultApi.renameFolder(dialog.id, dialog.value);
        await reloadList();
      }
      setFolderDialog(null);
    } catch (failure) {
      setFolderDialog((s) => s && { ...s, busy: false, error: errorText(failure) });
    }
  };

  const deleteFolderItem = async (folder) => {
    try {
      await vaultApi.deleteFolder(folder.id);
      await reloadList();
      setToast({ text: currentDict().folderDeleted });
    } catch (failure) {
      showError(failure);
    }
  };

  const openMoveDialog = (keys) => {
    const { files, folders } = splitKeys(keys);
    setMoveDialog({ files, folders, target: now().currentFolder ?? null });
  };

  const confirmMove = () => {
    const dialog = now().moveDialog;
    const keys = [...dialog.files.map(fileKey), ...dialog.folders.map(folderKey)];
    setMoveDialog(null);
    moveKeys(keys, dialog.target);
  };

  return {
    showError,
    navigateTo,
    goToParent,
    lockNow,
    selectAll,
    startHide,
    pickFilesToHide,
    runHide,
    moveKeys,
    openWithDefault,
    restoreWithDialog,
    activateItem,
    startNewFolder,
    startRename,
    submitFolderDialog,
    deleteFolderItem,
    openMoveDialog,
    confirmMove,
  };
}
