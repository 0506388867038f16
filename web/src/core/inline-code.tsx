// Message text whose `backtick` spans name a command: the spans are drawn as code elements and
// every piece stays a text node, so the message can never carry markup of its own.
import type { ComponentChild } from 'preact';

const SPAN = /`([^`\n]+)`/g;

export function withInlineCode(text: string): ComponentChild[] {
  const parts: ComponentChild[] = [];
  let at = 0;
  for (const match of text.matchAll(SPAN)) {
    const start = match.index ?? 0;
    if (start > at) parts.push(text.slice(at, start));
    parts.push(<code key={start}>{match[1]}</code>);
    at = start + match[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return parts;
}

// The same text for places that show plain text only (tooltips): the quoted spans unmarked.
export function withoutBackticks(text: string): string {
  return text.replace(SPAN, '$1');
}
