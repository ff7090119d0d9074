// The vault's listing, the folder shown and the selection in it, kept in agreement after each change.
import { useCallback, useEffect, useRef, useState } from 'react';
import { vaultApi } from '../api.js';
import { emptyListing, fileKey, folderKey } from '../items.js';

export function useListing(onLockRef) {
  const [listing, setListing] = useState(emptyListing);
  const [loaded, setLoaded] = useState(false);
  const [currentFolder, setCurrentFolder] = useState(null);
  const [selection, setSelection] = useState([]);

  const reloadList = useCallback(async () => {
    const answer = await vaultApi.list();
    setListing(answer);
    setLoaded(true);
    return answer;
  }, []);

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
  // count and the keys never name what is gone. Nothing to look up for an empty
  // selection, as after the first listing of a large vault.
  useEffect(() => {
    setSelection((sel) => {
      if (sel.length === 0) return sel;
      const present = new Set([...listing.folders.map((f) => folderKey(f.id)), ...listing.files.map((f) => fileKey(f.id))]);
      return sel.every((key) => present.has(key)) ? sel : sel.filter((key) => present.has(key));
    });
  }, [listing]);

  return { listing, setListing, loaded, reloadList, currentFolder, setCurrentFolder, selection, setSelection };
}
