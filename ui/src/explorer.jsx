// What the explorer shows of one folder: an empty state, the details list or the grid.
import { FileIcon, FolderIcon, PlusIcon } from './icons.jsx';
import { extensionOf, formatDate, humanSize, isImage, sizeInKB, sortArrow, typeLabel } from './items.js';
import { usePrefs } from './prefs.js';

export const classes = (...names) => names.filter(Boolean).join(' ');
const stop = (e) => e.stopPropagation();

function ItemIcon({ item, thumbs, big }) {
  if (item.kind === 'folder') return <FolderIcon size={big ? 56 : 20} />;
  const thumb = thumbs[item.file.id];
  if (typeof thumb === 'string' && thumb !== '') {
    return <img className={big ? 'thumb-lg' : 'thumb-sm'} src={thumb} alt="" draggable={false} />;
  }
  const ext = extensionOf(item.file.name);
  return (
    <span className={big ? 'ext-ic big' : 'ext-ic'}>
      <FileIcon size={big ? 52 : 20} />
      {ext !== '' && <b>{ext.slice(0, 4).toUpperCase()}</b>}
    </span>
  );
}

const itemName = (item) => (item.kind === 'folder' ? item.folder.name : item.file.name);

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
  itemProps,
  onActivate,
  onRestore,
  onAdd,
  gridRef,
}) {
  const { t } = usePrefs();
  const itemClass = (base, item) =>
    classes(base, selected.has(item.key) && 'sel', item.kind === 'folder' && isTarget(item.folder.id) && 'drop');

  const rowButton = (label, onClick) => (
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

  const row = (item) => {
    const file = item.kind === 'file' ? item.file : null;
    const name = itemName(item);
    return (
      <div key={item.key} role="row" className={itemClass('ex-row', item)} {...itemProps(item)}>
        <div className="c-name">
          <span className="ic">
            <ItemIcon item={item} thumbs={thumbs} />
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
              {rowButton(isImage(file.name) ? t.view : t.open, () => onActivate(item))}
              {rowButton(t.restore, () => onRestore(file))}
            </>
          )}
        </div>
      </div>
    );
  };

  const tile = (item) => {
    const name = itemName(item);
    return (
      <div key={item.key} className={itemClass('ex-tile', item)} {...itemProps(item)}>
        <div className={`tile-media ${item.kind}`}>
          <ItemIcon item={item} thumbs={thumbs} big />
        </div>
        <span className="tile-name" title={name}>
          {name}
        </span>
        <span className="tile-meta">{item.kind === 'file' ? humanSize(item.file.size) : t.folder}</span>
      </div>
    );
  };

  const columns = [
    ['name', t.colName],
    ['date', t.colDate],
    ['type', t.colType],
    ['size', t.colSize],
  ];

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
  if (view === 'grid') {
    return (
      <div className="ex-grid fade-in" ref={gridRef}>
        {visible.map(tile)}
      </div>
    );
  }
  return (
    <div className="ex-list fade-in" role="grid">
      <div className="ex-head" role="row">
        {columns.map(([key, label]) => (
          <button
            type="button"
            key={key}
            className={key === 'size' ? 'r' : undefined}
            onClick={() => onSort(key)}
          >
            {label} <i>{sortArrow(sort, key)}</i>
          </button>
        ))}
        <span />
      </div>
      {visible.map(row)}
    </div>
  );
}
