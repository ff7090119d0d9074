import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { dialogApi, openSupport, vaultApi } from './api.js';
import { listen } from './bridge.js';
import { Logo } from './common.jsx';
import { FolderDialog, HideDialog, MoveDialog } from './dialogs.jsx';
import { ExplorerContent, classes } from './explorer.jsx';
import { errorText } from './errors.js';
import { cssPoint, dragStarts, dropTargetAt, hideAll, inspectPaths, pickedPaths, refusalText } from './hiding.js';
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
import {
  crumbPath,
  dragLabel,
  emptyListing,
  fileKey,
  folderKey,
  folderLabel,
  isImage,
  itemsIn,
  loadViewMode,
  proposeFolderName,
  saveViewMode,
  sortedItems,
  splitKeys,
  toggleSort,
} from './items.js';
import { comboLabel } from './keys.js';
import { CtxMenu, DragGhost, ImageViewer } from './overlays.jsx';
import { currentDict, usePrefs } from './prefs.js';
import { clickSelection, contextSelection, dragKeysFor, moveSelection } from './selection.js';
import SettingsDialog from './SettingsDialog.jsx';
import { shortcutFor } from './shortcuts.js';
import { columnCount, itemSpan, itemsInView, revealTop } from './windowing.js';


// The open vault: one folder at a time, in a details list or a grid of tiles. Every change
// is one command followed by a fresh listing; nothing is patched in place.
export default function VaultBrowser({ onLock }) {
  const { t, lang } = usePrefs();
  const [listing, setListing] = useState(emptyListing);
  const [loaded, setLoaded] = useState(false);
  const [currentFolder, setCurrentFolder] = useState(null);
  const [currentView, setCurrentView] = useState(loadViewMode);
  const [sort, setSort] = useState({ key: 'name', dir: 1 });
  const [selection, setSelection] = useState([]);
  const [thumbs, setThumbs] = useState({});
  const [hideState, setHideState] = useState(null);
  const [folderDialog, setFolderDialog] = useState(null);
  const [moveDialog, setMoveDialog] = useState(null);
  const [viewerId, setViewerId] = useState(null);
  const [ctxMenu, setCtxMenu] = useState(null);
  const [dragState, setDragState] = useState(null);
  const [osDrag, setOsDrag] = useState(null);
  const [busyId, setBusyId] = useState(null);
  const [toast, setToast] = useState(null);
  const [settingsTab, setSettingsTab] = useState(null);

  const modalOpen =
    hideState !== null || folderDialog !== null || moveDialog !== null || viewerId !== null || settingsTab !== null;

  // The language changes the collator and the type labels, hence the order.
  const sorted = useMemo(() => sortedItems(listing, sort), [listing, sort, lang]);
  const visible = useMemo(() => itemsIn(sorted, currentFolder), [sorted, currentFolder]);
  // The pictures of the folder, with their places among the visible items.
  const pictures = useMemo(() => {
    const files = [];
    const places = [];
    visible.forEach((i, place) => {
      if (i.kind === 'file' && isImage(i.file.name)) {
        files.push(i.file);
        places.push(place);
      }
    });
    return { files, places };
  }, [visible]);
  const images = pictures.files;
  const byKey = useMemo(() => new Map(visible.map((i) => [i.key, i])), [visible]);
  // Looked up once per row: a linear search would make selecting a large folder quadratic.
  const selected = useMemo(() => new Set(selection), [selection]);
  const crumbs = useMemo(() => crumbPath(listing.folders, currentFolder), [listing, currentFolder]);

  const gridRef = useRef(null);
  const scrollerRef = useRef(null);
  // The geometry of the rows or tiles shown (windowing.js).
  const layoutRef = useRef(null);
  const armed = useRef(null);
  const swallowClick = useRef(false);
  const onLockRef = useRef(onLock);
  onLockRef.current = onLock;

  const showError = (failure) => setToast({ text: errorText(failure), error: true });
  const closeMenu = useCallback(() => setCtxMenu(null), []);
  const closeSettings = useCallback(() => setSettingsTab(null), []);

  const reloadList = useCallback(async () => {
    const answer = await vaultApi.list();
    setListing(answer);
    setLoaded(true);
    return answer;
  }, []);

  const navigateTo = (id) => {
    setCurrentFolder(id ?? null);
    setSelection([]);
    setCtxMenu(null);
  };

  // Listeners outside the rendering read the state through this, as it is when they run.
  const latest = useRef(null);

  const goToParent = () => {
    const { currentFolder: here, listing: now } = latest.current;
    if (!here) return;
    const folder = now.folders.find((f) => f.id === here);
    navigateTo(folder ? (folder.parent ?? null) : null);
  };

  const lockNow = async () => {
    setListing(emptyListing);
    setThumbs({});
    try {
      await vaultApi.lock();
    } catch {
      // Locked or not, the page leaves the vault.
    }
    onLockRef.current();
  };

  const selectAll = () => setSelection(latest.current.visible.map((i) => i.key));

  // Hiding: the intake checks every path, the dialog confirms, the run hides one by one.
  const startHide = async (paths, target) => {
    if (latest.current.modalOpen || paths.length === 0) return;
    const { items, lastFailure } = await inspectPaths(paths, vaultApi.inspect);
    const refusal = refusalText(currentDict(), items.length, lastFailure);
    if (refusal) setToast({ text: refusal, error: true });
    if (items.length) setHideState({ items, target: target ?? null, phase: 'confirm', index: 0, failures: [] });
  };

  const pickFilesToHide = async () => {
    let answer;
    try {
      answer = await dialogApi.pickFiles(currentDict().chooseFiles);
    } catch (failure) {
      showError(failure);
      return;
    }
    await startHide(pickedPaths(answer), latest.current.currentFolder);
  };

  const runHide = async () => {
    // One run per confirmation, however often the button is pressed.
    if (latest.current.hideState?.phase !== 'confirm') return;
    const { items, target } = latest.current.hideState;
    setHideState((s) => ({ ...s, phase: 'working', index: 0 }));
    const failures = await hideAll(items, target, vaultApi.hide, (index) =>
      setHideState((s) => s && { ...s, index }),
    );
    try {
      await reloadList();
    } catch {
      // The dialog reports the files; the listing is refreshed by the next change.
    }
    setHideState((s) => s && { ...s, phase: 'done', index: items.length, failures });
    if (failures.length === 0) setTimeout(() => setHideState(null), 1400);
  };

  const moveKeys = async (keys, target) => {
    const { files, folders } = splitKeys(keys);
    const folderIds = folders.filter((id) => id !== target);
    if (files.length === 0 && folderIds.length === 0) return;
    try {
      await vaultApi.moveItems(files, folderIds, target ?? null);
      const now = await reloadList();
      setSelection([]);
      setToast({ text: currentDict().movedTo(folderLabel(now, target)) });
    } catch (failure) {
      showError(failure);
    }
  };

  // Item actions.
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
    if (typeof dest !== 'string' || dest === '') return;
    setBusyId(file.id);
    setToast({ text: currentDict().restoring, sticky: true });
    try {
      await vaultApi.restore(file.id, dest);
      setThumbs((prev) => {
        const next = { ...prev };
        delete next[file.id];
        return next;
      });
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
    const { listing: now, currentFolder: here } = latest.current;
    setFolderDialog({ mode: 'create', value: proposeFolderName(now.folders, here), busy: false, error: '' });
  };

  const startRename = (folder) =>
    setFolderDialog({ mode: 'rename', id: folder.id, value: folder.name, busy: false, error: '' });

  const submitFolderDialog = async () => {
    const { folderDialog: dialog, currentFolder: here } = latest.current;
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
    setMoveDialog({ files, folders, target: latest.current.currentFolder ?? null });
  };

  const confirmMove = () => {
    const dialog = latest.current.moveDialog;
    const keys = [...dialog.files.map(fileKey), ...dialog.folders.map(folderKey)];
    setMoveDialog(null);
    moveKeys(keys, dialog.target);
  };

  const moveByArrow = (key, shift) => {
    const { selection: sel, visible: items, currentView: view } = latest.current;
    const grid = view === 'grid';
    const columns = grid ? columnCount(gridRef.current) : 1;
    const keysShown = items.map((i) => i.key);
    const moved = moveSelection(key, sel, keysShown, shift, grid, columns);
    if (!moved) return;
    setSelection(moved.selection);
    // The item may lie beyond the rows in the document: scrolled to by its position.
    const index = keysShown.indexOf(moved.key);
    window.requestAnimationFrame(() => {
      const el = scrollerRef.current;
      const layout = layoutRef.current;
      if (!el || !layout) return;
      const span = itemSpan(layout, index);
      const top = revealTop(el.scrollTop, el.clientHeight, span.top, span.height, layout.covered);
      if (top === el.scrollTop) return;
      el.scrollTop = top;
      layout.refresh();
    });
  };

  const runShortcut = (hit, e) => {
    const { selection: sel, busyId: busy } = latest.current;
    switch (hit.action) {
      case 'settings':
        return setSettingsTab('general');
      case 'shortcuts':
        return setSettingsTab('shortcuts');
      case 'lock':
        return lockNow();
      case 'add':
        return pickFilesToHide();
      case 'newFolder':
        return startNewFolder();
      case 'selectAll':
        return selectAll();
      case 'move':
        return sel.length ? openMoveDialog(sel) : undefined;
      case 'restore':
        return hit.item && busy === null ? restoreWithDialog(hit.item.file) : undefined;
      case 'list':
        return setCurrentView('list');
      case 'grid':
        return setCurrentView('grid');
      case 'openDefault':
        return hit.item && busy === null ? openWithDefault(hit.item.file) : undefined;
      case 'reload':
        return reloadList().catch(() => {});
      case 'delete':
        return hit.item ? deleteFolderItem(hit.item.folder) : undefined;
      case 'up':
        return goToParent();
      case 'clear':
        return setSelection([]);
      case 'activate':
        return activateItem(hit.item);
      case 'rename':
        return startRename(hit.item.folder);
      case 'arrow':
        return moveByArrow(hit.key, e.shiftKey);
      default:
        return undefined;
    }
  };

  latest.current = {
    currentFolder,
    selection,
    thumbs,
    listing,
    dragState,
    modalOpen,
    visible,
    byKey,
    busyId,
    currentView,
    hideState,
    folderDialog,
    moveDialog,
    startHide,
    moveKeys,
    runShortcut,
    activateItem,
    restoreWithDialog,
  };

  // The first listing; failing, the vault is taken as locked.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    reloadList().catch(() => onLockRef.current());
  }, [reloadList]);

  // A folder that left the listing sends the view back to the top level.
  useEffect(() => {
    if (currentFolder && !listing.folders.some((f) => f.id === currentFolder)) setCurrentFolder(null);
  }, [listing, currentFolder]);

  // Items that left the vault (deleted, restored) leave the selection too, so that the
  // count and the keys never name what is gone.
  useEffect(() => {
    const present = new Set([...listing.folders.map((f) => folderKey(f.id)), ...listing.files.map((f) => fileKey(f.id))]);
    setSelection((sel) => (sel.every((key) => present.has(key)) ? sel : sel.filter((key) => present.has(key))));
  }, [listing]);

  useEffect(() => saveViewMode(currentView), [currentView]);

  // Another folder opens at its top.
  useLayoutEffect(() => {
    if (scrollerRef.current) scrollerRef.current.scrollTop = 0;
  }, [currentFolder]);

  useEffect(() => {
    if (!toast || toast.sticky) return undefined;
    const timer = setTimeout(() => setToast(null), 2800);
    return () => clearTimeout(timer);
  }, [toast]);

  // Thumbnails one at a time: those of the items in view first, then the rest from the top
  // of the folder; a newer list replaces the loader.
  useEffect(() => {
    let cancelled = false;
    const wanted = [];
    pictures.files.forEach((f, n) => {
      if (!Object.hasOwn(latest.current.thumbs, f.id)) wanted.push({ id: f.id, place: pictures.places[n] });
    });
    const next = () => {
      const el = scrollerRef.current;
      const seen = itemsInView(layoutRef.current, el ? el.scrollTop : 0, latest.current.visible.length);
      const inView = wanted.findIndex((w) => w.place >= seen.first && w.place < seen.last);
      return wanted.splice(inView < 0 ? 0 : inView, 1)[0].id;
    };
    (async () => {
      while (wanted.length) {
        if (cancelled) return;
        const id = next();
        let answer = null;
        try {
          answer = await vaultApi.thumbnail(id);
        } catch {
          answer = null;
        }
        if (cancelled) return;
        setThumbs((prev) => ({ ...prev, [id]: typeof answer === 'string' && answer !== '' ? answer : null }));
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [pictures]);

  // Files dragged in from the desktop.
  useEffect(() => {
    let alive = true;
    const offs = [];
    const on = (event, handler) =>
      listen(event, (message) => {
        if (!latest.current.modalOpen) handler(message.payload || {});
      }).then(
        (off) => (alive ? offs.push(off) : off()),
        () => {},
      );
    const targetOf = (payload) => {
      if (!payload.position) return undefined;
      const p = cssPoint(payload.position, window.devicePixelRatio);
      return dropTargetAt(document, p.x, p.y);
    };
    const hover = (payload) => setOsDrag({ over: targetOf(payload) });
    on('drag-enter', hover);
    on('drag-over', hover);
    on('drag-leave', () => setOsDrag(null));
    on('drag-drop', (payload) => {
      const target = targetOf(payload);
      setOsDrag(null);
      const paths = Array.isArray(payload.paths) ? payload.paths : [];
      latest.current.startHide(paths, target === undefined ? latest.current.currentFolder : target);
    });
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, []);

  // Items dragged onto folders; a press becomes a drag past a few pixels.
  useEffect(() => {
    const onMove = (e) => {
      const drag = armed.current;
      if (!drag) return;
      const now = latest.current;
      if (!drag.started) {
        if (!dragStarts(drag, e.clientX, e.clientY)) return;
        drag.started = true;
        drag.keys = dragKeysFor(now.selection, drag.key);
        if (!now.selection.includes(drag.key)) setSelection([drag.key]);
        drag.label = dragLabel(now.listing, drag.keys);
        setCtxMenu(null);
      }
      let over = dropTargetAt(document, e.clientX, e.clientY);
      if (over === (now.currentFolder ?? null) || (over && drag.keys.includes(folderKey(over)))) over = undefined;
      drag.over = over;
      setDragState({ keys: drag.keys, x: e.clientX, y: e.clientY, over, label: drag.label });
    };
    const onUp = () => {
      const drag = armed.current;
      armed.current = null;
      if (!drag || !drag.started) return;
      swallowClick.current = true;
      setTimeout(() => {
        swallowClick.current = false;
      }, 0);
      setDragState(null);
      if (drag.over !== undefined) latest.current.moveKeys(drag.keys, drag.over);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);

  // The keyboard, while no dialog is open and no field has the focus.
  useEffect(() => {
    const onKey = (e) => {
      const now = latest.current;
      if (now.modalOpen) return;
      const tag = e.target && e.target.tagName;
      if (tag === 'INPUT' || tag === 'TEXTAREA') return;
      const single = now.selection.length === 1 ? (now.visible.find((i) => i.key === now.selection[0]) ?? null) : null;
      const hit = shortcutFor(e, { single, busy: now.busyId !== null, visible: now.visible.length });
      if (!hit) return;
      if (!hit.keepDefault) e.preventDefault();
      setCtxMenu(null);
      now.runShortcut(hit, e);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const isTarget = (id) => (dragState && dragState.over === id) || (osDrag && osDrag.over === id);

  // One set of handlers for every row and tile, so that the memoised items keep them; the
  // item is found through the key the element carries.
  const handlers = useMemo(() => {
    const itemOf = (e) => latest.current.byKey.get(e.currentTarget.getAttribute('data-key'));
    return {
      onMouseDown: (e) => {
        if (e.button === 0) {
          armed.current = { key: e.currentTarget.getAttribute('data-key'), x: e.clientX, y: e.clientY, started: false };
        }
      },
      onClick: (e) => {
        e.stopPropagation();
        // The web view also reports a click for the secondary button; that one is the menu's.
        if (e.button !== 0) return;
        if (swallowClick.current) {
          swallowClick.current = false;
          return;
        }
        const key = e.currentTarget.getAttribute('data-key');
        setCtxMenu(null);
        const toggle = e.ctrlKey || e.metaKey;
        setSelection((sel) => clickSelection(sel, key, toggle));
      },
      onContextMenu: (e) => {
        e.preventDefault();
        e.stopPropagation();
        const item = itemOf(e);
        if (!item) return;
        setSelection((sel) => contextSelection(sel, item.key));
        setCtxMenu({ x: e.clientX, y: e.clientY, item });
      },
      onDoubleClick: (e) => {
        e.stopPropagation();
        const item = itemOf(e);
        if (item) latest.current.activateItem(item);
      },
      onActivate: (item) => latest.current.activateItem(item),
      onRestore: (file) => latest.current.restoreWithDialog(file),
    };
  }, []);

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
          onCancel={() => setHideState(null)}
          onHide={runHide}
          onClose={() => setHideState(null)}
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
