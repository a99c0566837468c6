// Model text as Markdown. Raw HTML in the text is never interpreted (no raw-HTML plugin: it is
// shown as text), links and images pass react-markdown's URL check (no javascript: or data:
// addresses), links open in the system browser rather than in the window, and images are not
// loaded at all, so a reply cannot make the page fetch an address. GitHub's extensions draw
// tables (which models write for rows and comparisons), strikethrough and task lists.
import { memo } from 'react';
import ReactMarkdown, { defaultUrlTransform, type Components, type Options } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openUrl } from './commands';

const openExternal = (href: string) => {
  if (!/^https?:\/\//i.test(href)) return;
  // As with the settings page's links: the opener fails only with no browser to hand it to.
  void openUrl(href).catch(() => {});
};

const components: Components = {
  a: ({ href, children }) => (
    <a href={href} onClick={(e) => { e.preventDefault(); if (href) openExternal(href); }} rel="noreferrer noopener">{children}</a>
  ),
  img: ({ alt }) => <span className="ai-img-alt">{alt ? `[${alt}]` : '[image]'}</span>,
  // A wide table scrolls in its own box rather than widening the message.
  table: ({ children }) => <div className="ai-table"><table>{children}</table></div>,
};

// Only a double tilde strikes text through: models write a single one for "about" (~5 ms).
const plugins: Options['remarkPlugins'] = [[remarkGfm, { singleTilde: false }]];

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <div className="ai-markdown">
      <ReactMarkdown components={components} remarkPlugins={plugins} urlTransform={defaultUrlTransform}>{text}</ReactMarkdown>
    </div>
  );
});
