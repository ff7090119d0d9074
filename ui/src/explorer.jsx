// What the explorer shows of one folder: an empty state, the details list or the grid.
// Rows and tiles are memoised by their own state (selected, drop target, thumbnail,
// busy), so a change of selection renders again only the items whose state changed;
// only the lines near the view are in the document (windowing.js).
import { memo, useCallback, useRef } from 'react';
import { FileIcon, FolderIcon, PlusIcon } from './icons.jsx';
import { Picture } from './Picture.jsx';
import { extensionOf, formatDate, humanSize, isImage, sizeInKB, sortArrow, typeLabel } from './items.js';
import { usePrefs } from './prefs.js';
import { columnCount, offsetWithin, useWindowedLines } from './windowing.js';

export const classes = (...names) => names.filter(Boolean).join(' ');
const stop = (e) => e.stopPropagation();

function ItemIcon({ item, thumb, big }) {
  if (item.kind === 'folder') return <FolderIcon size={big ? 56 : 20} />;
  if (thumb) {
    return <Picture className={big ? 'thumb-lg' : 'thumb-sm'} url={thumb} keep />;
  }
  const ext = extensionOf(item.file.name);
  return (
    <span className={big ? 'ext-ic big' : 'ext-ic'}>
      <i className="file-glyph" />
      {ext !== '' && <b>{ext.slice(0, 4).toUpperCase()}</b>}
    </span>
  );
}

const itemName = (item) => (item.kind === 'folder' ? item.folder.name : item.file.name);

// The attributes every row and tile carries; the handlers are shared by all items and
// find the item through its key.
const itemAttributes = (item, handlers) => ({
  'data-key': item.key,
  'data-drop': item.kind === 'folder' ? item.folder.id : undefined,
  onMouseDown: handlers.onMouseDown,
  onClick: handlers.onClick,
  onContextMenu: handlers.onContextMenu,
  onDoubleClick: handlers.onDoubleClick,
});

function RowButton({ label, busy, onClick }) {
  return (
    <button
      type="button"
      className="text-btn"
      disabled={busy}
      onMouseDown={stop}
      onDoubleClick={stop}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {label}
    </button>
  );
}

const Row = memo(function Row({ item, index, sel, drop, thumb, busy, handlers }) {
  const { t } = usePrefs();
  const file = item.kind === 'file' ? item.file : null;
  const name = itemName(item);
  return (
    <div
      role="row"
      aria-rowindex={index + 2}
      aria-selected={sel}
      className={classes('ex-row', sel && 'sel', drop && 'drop')}
      {...itemAttributes(item, handlers)}
    >
      <div className="c-name">
        <span className="ic">
          <ItemIcon item={item} thumb={thumb} />
        </span>
        <span className="nm" title={name}>
          {name}
        </span>
      </div>
      <div className="c-muted">{formatDate(file ? file.modified || file.added : item.folder.created)}</div>
      <div className="c-muted">{file ? typeLabel(file.name) : t.folderType}</div>
      <div className="c-muted r">{file ? sizeInKB(file.size) : ''}</div>
      <div className="row-actions">
        {file && (
          <>
            <RowButton
              label={isImage(file.name) ? t.view : t.open}
              busy={busy}
              onClick={() => handlers.onActivate(item)}
            />
            <RowButton label={t.restore} busy={busy} onClick={() => handlers.onRestore(file)} />
          </>
        )}
      </div>
    </div>
  );
});

const Tile = memo(function Tile({ item, sel, drop, thumb, handlers }) {
  const { t } = usePrefs();
  const name = itemName(item);
  return (
    <div className={classes('ex-tile', sel && 'sel', drop && 'drop')} {...itemAttributes(item, handlers)}>
      <div className={`tile-media ${item.kind}`}>
        <ItemIcon item={item} thumb={thumb} big />
      </div>
      <span className="tile-name" title={name}>
        {name}
      </span>
      <span className="tile-meta">{item.kind === 'file' ? humanSize(item.file.size) : t.folder}</span>
    </div>
  );
});

// The state of one item that its row or tile shows besides the item itself.
const itemState = (item, selected, isTarget, thumbs) => ({
  sel: selected.has(item.key),
  drop: item.kind === 'folder' && isTarget(item.folder.id),
  thumb: item.kind === 'file' ? thumbs.get(item.file.id) : undefined,
});

function DetailsList({ visible, sort, onSort, selected, thumbs, busy, isTarget, handlers, scroller, layout }) {
  const { t } = usePrefs();
  const headRef = useRef(null);
  const bodyRef = useRef(null);
  const measure = useCallback(() => {
    const body = bodyRef.current;
    if (!body || !scroller.current) return null;
    const row = body.querySelector('.ex-row');
    const pitch = (row && row.offsetHeight) || 44;
    const start = offsetWithin(body, scroller.current);
    return { start, pitch, size: pitch, columns: 1, covered: headRef.current?.offsetHeight ?? 0 };
  }, [scroller]);
  const shown = useWindowedLines({ scroller, count: visible.length, measure, layout });
  const columns = [
    ['name', t.colName],
    ['date', t.colDate],
    ['type', t.colType],
    ['size', t.colSize],
  ];
  return (
    <div className="ex-list fade-in" role="grid" aria-rowcount={visible.length + 1} aria-multiselectable="true">
      <div className="ex-head" role="row" aria-rowindex={1} ref={headRef}>
        {columns.map(([key, label]) => (
          <button type="button" key={key} className={key === 'size' ? 'r' : undefined} onClick={() => onSort(key)}>
            {label} <i>{sortArrow(sort, key)}</i>
          </button>
        ))}
        <span />
      </div>
      <div role="rowgroup" ref={bodyRef} style={shown.spacing}>
        {visible.slice(shown.first, shown.last).map((item, n) => (
          <Row
            key={item.key}
            item={item}
            index={shown.first + n}
            {...itemState(item, selected, isTarget, thumbs)}
            busy={busy}
            handlers={handlers}
          />
        ))}
      </div>
    </div>
  );
}

// Tiles are all of one height (the name keeps room for its two lines), so a line of
// tiles is as high as any other.
function TileGrid({ visible, selected, thumbs, isTarget, handlers, scroller, layout, gridRef }) {
  const measure = useCallback(() => {
    const grid = gridRef.current;
    if (!grid || !scroller.current) return null;
    const tile = grid.querySelector('.ex-tile');
    const gap = parseFloat(window.getComputedStyle(grid).rowGap) || 0;
    // Without a layout a tile has no height; any estimate serves.
    const size = tile ? tile.offsetHeight || 200 : 0;
    const start = offsetWithin(grid, scroller.current);
    return { start, pitch: tile ? size + gap : 0, size, columns: columnCount(grid), covered: 0 };
  }, [gridRef, scroller]);
  const shown = useWindowedLines({ scroller, count: visible.length, measure, layout });
  return (
    <div className="ex-grid fade-in" ref={gridRef} style={shown.spacing}>
      {visible.slice(shown.first, shown.last).map((item) => (
        <Tile key={item.key} item={item} {...itemState(item, selected, isTarget, thumbs)} handlers={handlers} />
      ))}
    </div>
  );
}

export function ExplorerContent({
  loaded,
  listing,
  visible,
  view,
  sort,
  onSort,
  selected,
  thumbs,
  busy,
  isTarget,
  handlers,
  onAdd,
  gridRef,
  scroller,
  layout,
}) {
  const { t } = usePrefs();
  const vaultEmpty = listing.files.length === 0 && listing.folders.length === 0;
  if (loaded && visible.length === 0) {
    return (
      <div className="empty fade-in">
        <div className="drop-ring">{vaultEmpty ? <FileIcon size={26} /> : <FolderIcon size={26} />}</div>
        <h2>{vaultEmpty ? t.emptyTitle : t.emptyFolderTitle}</h2>
        <p>{vaultEmpty ? t.emptyText : t.emptyFolderText}</p>
        {vaultEmpty && (
          <button
            type="button"
            className="btn dark"
            onClick={(e) => {
              e.stopPropagation();
              onAdd();
            }}
          >
            <PlusIcon /> {t.addFiles}
          </button>
        )}
      </div>
    );
  }
  const common = { visible, selected, thumbs, isTarget, handlers, scroller, layout };
  if (view === 'grid') return <TileGrid {...common} gridRef={gridRef} />;
  return <DetailsList {...common} sort={sort} onSort={onSort} busy={busy} />;
}
