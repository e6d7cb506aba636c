import { useState } from 'react';
import { avatarUrl } from './links';

// The player's head from the network, or the first letter of the name while there is
// none (no uuid, or the image could not be loaded).
export function Avatar({ uuid, name, className }: { uuid?: string | null; name: string; className?: string }) {
  const [failedFor, setFailedFor] = useState<string | null>(null);
  const showImage = typeof uuid === 'string' && uuid !== '' && failedFor !== uuid;
  return (
    <span className={`player-avatar ${className ?? ''}`.trim()}>
      {showImage ? (
        <img src={avatarUrl(uuid)} alt={name} onError={() => setFailedFor(uuid)} />
      ) : (
        <span className="player-avatar-letter" aria-label={name}>
          {Array.from(name)[0]?.toUpperCase() ?? ''}
        </span>
      )}
    </span>
  );
}
