// Which of the browser's dialogs and menus is open, and what it holds.
import { useCallback, useState } from 'react';

export function useDialogs() {
  const [folderDialog, setFolderDialog] = useState(null);
  const [moveDialog, setMoveDialog] = useState(null);
  const [viewerId, setViewerId] = useState(null);
  const [ctxMenu, setCtxMenu] = useState(null);
  const [settingsTab, setSettingsTab] = useState(null);
  const closeMenu = useCallback(() => setCtxMenu(null), []);
  const closeSettings = useCallback(() => setSettingsTab(null), []);
  return {
    folderDialog,
    setFolderDialog,
    moveDialog,
    setMoveDialog,
    viewerId,
    setViewerId,
    ctxMenu,
    setCtxMenu,
    closeMenu,
    settingsTab,
    setSettingsTab,
    closeSettings,
  };
}
