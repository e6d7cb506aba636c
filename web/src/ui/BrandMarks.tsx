// Our own simple marks for the two community buttons: a paper plane and a chat face.
export function TelegramMark() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path fill="currentColor" d="M2.6 11.2 20.4 4.3c.8-.3 1.5.2 1.3 1.2l-3 14.2c-.2 1-.9 1.2-1.7.8l-4.6-3.4-2.2 2.1c-.3.3-.5.4-.9.4l.3-4.7 8.6-7.8c.4-.3-.1-.5-.6-.2L6.9 13.6 2.4 12.2c-1-.3-1-1 .2-1z" />
    </svg>
  );
}

export function DiscordMark() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        fillRule="evenodd"
        d="M6.4 5.2C8.2 4.5 9.8 4.2 10.6 4.1l.5 1c.6-.1 1.2-.1 1.8 0l.5-1c.8.1 2.4.4 4.2 1.1 2.2 3.2 3 6.4 2.8 10.6-1.6 1.2-3.2 1.9-4.6 2.3l-1-1.7c.6-.2 1.1-.5 1.6-.8l-.4-.3c-3 1.4-6.6 1.4-9.7 0l-.4.3c.5.3 1 .6 1.6.8l-1 1.7C5.8 17.7 4.2 17 2.6 15.8 2.4 11.6 3.6 8.2 6.4 5.2zM9 10.6c-.9 0-1.6.8-1.6 1.8s.7 1.8 1.6 1.8 1.6-.8 1.6-1.8-.7-1.8-1.6-1.8zm6 0c-.9 0-1.6.8-1.6 1.8s.7 1.8 1.6 1.8 1.6-.8 1.6-1.8-.7-1.8-1.6-1.8z"
      />
    </svg>
  );
}
