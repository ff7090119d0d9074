// What the shown folder holds, in the chosen order and view, with its pictures and its path.
import { useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { crumbPath, folderOrder, isImage, loadViewMode, saveViewMode } from '../items.js';

export function useFolderItems({ listing, currentFolder, selection, lang, scrollerRef }) {
  const [currentView, setCurrentView] = useState(loadViewMode);
  const [sort, setSort] = useState({ key: 'name', dir: 1 });

  // The language changes the collator and the type labels, hence the order. Each
  // folder is put in order when first shown.
  const order = useMemo(() => folderOrder(listing, sort), [listing, sort, lang]);
  const visible = useMemo(() => order(currentFolder), [order, currentFolder]);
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
  const byKey = useMemo(() => new Map(visible.map((i) => [i.key, i])), [visible]);
  // Looked up once per row: a linear search would make selecting a large folder quadratic.
  const selected = useMemo(() => new Set(selection), [selection]);
  const crumbs = useMemo(() => crumbPath(listing.folders, currentFolder), [listing, currentFolder]);

  useEffect(() => saveViewMode(currentView), [currentView]);

  // Another folder opens at its top.
  useLayoutEffect(() => {
    if (scrollerRef.current) scrollerRef.current.scrollTop = 0;
  }, [currentFolder]);

  return { currentView, setCurrentView, sort, setSort, visible, pictures, byKey, selected, crumbs };
}
