// The open vault's screen: the bar, the path, the folder's items and the dialogs over them.
import { useRef } from 'react';
import { openSupport } from './api.js';
import { browserActions } from './browser/actions.js';
import { useBrowserKeys } from './browser/useBrowserKeys.js';
import { useDesktopDrops } from './browser/useDesktopDrops.js';
import { useDialogs } from './browser/useDialogs.js';
import { useFolderItems } from './browser/useFolderItems.js';
import { useHidingRun } from './browser/useHidingRun.js';
import { useItemPointer } from './browser/useItemPointer.js';
import { useLatest } from './browser/useLatest.js';
import { useListing } from './browser/useListing.js';
import { useStatus } from './browser/useStatus.js';
import { useThumbnails } from './browser/useThumbnails.js';
import { Logo } from './common.jsx';
import { FolderDialog, HideDialog, MoveDialog } from './dialogs.jsx';
import { ExplorerContent, classes } from './explorer.jsx';
import {
  ChevronIcon,
  FileIcon,
  FolderPlusIcon,
  GearIcon,
  GridIcon,
  HelpIcon,
  ListIcon,
  LockIcon,
  PlusIcon,
  UpIcon,
} from './icons.jsx';
import { folderLabel, toggleSort } from './items.js';
import { comboLabel } from './keys.js';
import { CtxMenu, DragGhost, ImageViewer } from './overlays.jsx';
import { usePrefs } from './prefs.js';
import SettingsDialog from './SettingsDialog.jsx';

// Every change is one command followed by a fresh listing; nothing is patched in place.
export default function VaultBrowser({ onLock }) {
  const { t, lang } = usePrefs();
  const onLockRef = useRef(onLock);
  onLockRef.current = onLock;
  const gridRef = useRef(null);
  const scrollerRef = useRef(null);
  // The geometry of the rows or tiles shown (windowing.js).
  const layoutRef = useRef(null);

  const list = useListing(onLockRef);
  const { listing, loaded, reloadList, currentFolder, selection, setSelection } = list;
  const shown = useFolderItems({ listing, currentFolder, selection, lang, scrollerRef });
  const { currentView, setCurrentView, sort, setSort, visible, pictures, selected, crumbs } = shown;
  const status = useStatus();
  const { busyId, toast } = status;
  const thumbnails = useThumbnails({ pictures, visibleCount: visible.length, scrollerRef, layoutRef });
  const { thumbs } = thumbnails;
  const { hideState, hiding } = useHidingRun();
  const dialogs = useDialogs();
  const { folderDialog, setFolderDialog, moveDialog, setMoveDialog, viewerId, setViewerId } = dialogs;
  const { ctxMenu, setCtxMenu, closeMenu, settingsTab, setSettingsTab, closeSettings } = dialogs;
  const images = pictures.files;

  const modalOpen =
    hideState !== null || folderDialog !== null || moveDialog !== null || viewerId !== null || settingsTab !== null;

  // The actions read the state through this, as it is when they run.
  const latest = useLatest({ currentFolder, listing, visible, modalOpen, hideState, folderDialog, moveDialog });
  const actions = browserActions({ ...list, ...status, ...dialogs, ...thumbnails, hiding, onLockRef, now: () => latest.current });
  const { navigateTo, goToParent, lockNow, pickFilesToHide, runHide } = actions;
  const { openWithDefault, restoreWithDialog, openMoveDialog, confirmMove, activateItem } = actions;
  const { startNewFolder, startRename, submitFolderDialog, deleteFolderItem } = actions;

  const osDrag = useDesktopDrops({ blocked: modalOpen, currentFolder, onDrop: actions.startHide });
  const { dragState, handlers } = useItemPointer({ ...list, ...shown, ...dialogs, actions });
  useBrowserKeys({ ...list, ...shown, ...status, ...dialogs, blocked: modalOpen, actions, gridRef, scrollerRef, layoutRef });

  const isTarget = (id) => (dragState && dragState.over === id) || (osDrag && osDrag.over === id);

  const content = (
    <ExplorerContent
      loaded={loaded}
      listing={listing}
      visible={visible}
      view={currentView}
      sort={sort}
      onSort={(key) => setSort((s) => toggleSort(s, key))}
      selected={selected}
      thumbs={thumbs}
      busy={busyId !== null}
      isTarget={isTarget}
      handlers={handlers}
      onAdd={pickFilesToHide}
      gridRef={gridRef}
      scroller={scrollerRef}
      layout={layoutRef}
    />
  );

  const menuActions = {
    open: (item) => activateItem(item),
    restore: (item) => restoreWithDialog(item.file),
    openExternal: (item) => openWithDefault(item.file),
    move: (item) => openMoveDialog(selection.includes(item.key) ? selection : [item.key]),
    rename: (item) => startRename(item.folder),
    remove: (item) => deleteFolderItem(item.folder),
    newFolder: () => startNewFolder(),
    add: () => pickFilesToHide(),
  };

  return (
    <main className="screen light vault">
      <header className="bar">
        <Logo />
        <div className="bar-actions">
          <button
            type="button"
            className="ghost"
            title={`${t.settings} (${comboLabel('Ctrl+,')})`}
            onClick={() => setSettingsTab('general')}
          >
            <GearIcon size={16} /> {t.settings}
          </button>
          <button type="button" className="ghost" onClick={openSupport}>
            <HelpIcon size={16} /> {t.supportShort}
          </button>
          <button type="button" className="ghost" title={`${t.lock} (${comboLabel('Ctrl+L')})`} onClick={lockNow}>
            <LockIcon size={16} /> {t.lock}
          </button>
        </div>
      </header>
      <div className="toolbar">
        <nav className="crumbs" aria-label={t.path}>
          <button
            type="button"
            className="icon-btn"
            title={`${t.goUp} (Backspace)`}
            aria-label={t.goUp}
            disabled={!currentFolder}
            onClick={goToParent}
          >
            <UpIcon />
          </button>
          <button
            type="button"
            className={classes('crumb', !currentFolder && 'here', isTarget(null) && 'drop')}
            data-drop="__root__"
            onClick={() => navigateTo(null)}
          >
            {t.home}
          </button>
          {crumbs.map((folder) => (
            <span className="crumb-wrap" key={folder.id}>
              <ChevronIcon />
              <button
                type="button"
                className={classes('crumb', folder.id === currentFolder && 'here', isTarget(folder.id) && 'drop')}
                data-drop={folder.id}
                onClick={() => navigateTo(folder.id)}
              >
                {folder.name}
              </button>
            </span>
          ))}
        </nav>
        <div className="tools">
          <button
            type="button"
            className="tool"
            title={`${t.newFolder} (${comboLabel('Ctrl+Shift+N')})`}
            onClick={startNewFolder}
          >
            <FolderPlusIcon /> <span>{t.newFolder}</span>
          </button>
          <div className="seg" role="group" aria-label={t.viewMode}>
            <button
              type="button"
              className={currentView === 'list' ? 'on' : undefined}
              aria-pressed={currentView === 'list'}
              aria-label={t.details}
              title={`${t.details} (${comboLabel('Ctrl+1')})`}
              onClick={() => setCurrentView('list')}
            >
              <ListIcon />
            </button>
            <button
              type="button"
              className={currentView === 'grid' ? 'on' : undefined}
              aria-pressed={currentView === 'grid'}
              aria-label={t.thumbnails}
              title={`${t.thumbnails} (${comboLabel('Ctrl+2')})`}
              onClick={() => setCurrentView('grid')}
            >
              <GridIcon />
            </button>
          </div>
          <button
            type="button"
            className="btn dark small"
            title={`${t.addFiles} (${comboLabel('Ctrl+O')})`}
            onClick={pickFilesToHide}
          >
            <PlusIcon size={14} /> {t.addFiles}
          </button>
        </div>
      </div>
      <section
        ref={scrollerRef}
        className={classes('explorer', osDrag && 'native-drag')}
        onClick={(e) => {
          if (e.button !== 0) return;
          setSelection([]);
          setCtxMenu(null);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setSelection([]);
          setCtxMenu({ x: e.clientX, y: e.clientY, item: null });
        }}
      >
        {content}
        {osDrag && (
          <div className="drop-banner">
            <FileIcon size={16} /> {t.dropInto}{' '}
            <b>{folderLabel(listing, osDrag.over === undefined ? currentFolder : osDrag.over)}</b>
          </div>
        )}
      </section>
      <footer className="statusbar">
        <span>{t.items(visible.length)}</span>
        {selection.length > 0 && <span>{t.selectedN(selection.length)}</span>}
        <span className="hint">{t.statusHint}</span>
      </footer>
      {ctxMenu && (
        <CtxMenu menu={ctxMenu} selectedCount={selection.length} onClose={closeMenu} actions={menuActions} />
      )}
      {dragState && <DragGhost drag={dragState} targetLabel={folderLabel(listing, dragState.over)} />}
      {hideState && (
        <HideDialog
          state={hideState}
          targetLabel={folderLabel(listing, hideState.target)}
          onCancel={hiding.close}
          onHide={runHide}
          onClose={hiding.close}
        />
      )}
      {folderDialog && (
        <FolderDialog
          state={folderDialog}
          onChange={(value) => setFolderDialog((s) => ({ ...s, value, error: '' }))}
          onCancel={() => setFolderDialog(null)}
          onSubmit={submitFolderDialog}
        />
      )}
      {moveDialog && (
        <MoveDialog
          state={moveDialog}
          folders={listing.folders}
          onTarget={(target) => setMoveDialog((s) => ({ ...s, target }))}
          onCancel={() => setMoveDialog(null)}
          onMove={confirmMove}
        />
      )}
      {viewerId !== null && (
        <ImageViewer
          images={images}
          id={viewerId}
          onChange={setViewerId}
          onClose={() => setViewerId(null)}
          onOpen={openWithDefault}
          onRestore={restoreWithDialog}
        />
      )}
      {settingsTab !== null && (
        <SettingsDialog vault initialTab={settingsTab} onClose={closeSettings} />
      )}
      <div className={classes('toast', toast && 'show', toast?.error && 'error')} role="status">
        {toast ? toast.text : ''}
      </div>
    </main>
  );
}
