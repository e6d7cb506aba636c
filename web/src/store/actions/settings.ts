// Saving the settings and resetting a server's build files. The settings page drives these.

import type { LauncherSettings, ServerProfile } from '../../api/types';
import type { StoreContext } from '../context';

// `saveSettings`: save_settings, then settings = the object sent and
// "[settings] saved lang={language} dir={gameDirectory}"; a failure shows nothing.
// `resetAssembly`: reset_assembly_files, then the reset notice and "[reset] ok profile={name}",
// or describeError("reset", …) and "[reset] error {text}".
export function settingsActions(ctx: StoreContext) {
  return {
    async saveSettings(settings: LauncherSettings): Promise<void> {
      void ctx;
      void settings;
    },
    async resetAssembly(server: ServerProfile, gameDirectory: string): Promise<void> {
      void server;
      void gameDirectory;
    },
  };
}
