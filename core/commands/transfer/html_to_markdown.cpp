/*
 * Converts a note's HTML to Markdown in two layers over one parsed tree. The block layer splits an
 * element's children into block elements and runs of inline nodes, and returns a list of blocks
 * that is joined at the end. The inline layer turns one run, heading or cell into text, collapsing
 * white space and escaping characters that Markdown would read as markup. Nested blocks are
 * rendered on their own first and then prefixed line by line for quotes and list items. Recursion
 * in both layers is bounded by depth.
 */
#include "core/commands/transfer/html_to_markdown.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/commands/transfer/html_clean.hpp"
#include "core/commands/transfer/html_tree.hpp"
#include "core/commands/transfer/transfer_limits.hpp"

namespace tovalnex {
namespace {

// No space follows the symbol here, because paragraph text arrives trimmed and an empty task is
// the box alone.
constexpr std::string_view kUnchecked = "☐";
constexpr std::string_view kChecked = "☑";

// Escaped wherever they appear: each can open or close markup somewhere.
constexpr std::string_view kAlwaysEscaped = "\\`*_[]<>~|&#";

// The list kind lets an enclosing item put a nested list directly under its text.
enum class BlockKind { paragraph, list, other };

// One piece of finished Markdown without a final line break. A task's marker is kept out of the
// text, since join() and list() add it differently.
struct Block {
  std::string text;
  BlockKind kind = BlockKind::other;
  // 0: no task; 1: "- [ ]"; 2: "- [x]".
  int task = 0;
};

const GumboNode* child_at(const GumboNode* node, unsigned i) {
  return static_cast<const GumboNode*>(node->v.element.children.data[i]);
}

// A no-break space is not included, so it survives collapsing and trimming.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Gives the length a code fence must exceed: 2 for "a``b`".
std::size_t longest_run(std::string_view text, char c) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char x : text) {
    run = x == c ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// All text below `node`, as it is (code keeps its spaces and needs no escapes).
void raw_text(const GumboNode* node, std::string& out, int depth) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
  } else if (node->type == GUMBO_NODE_ELEMENT && depth < kMaxHtmlNesting + 8) {
    // Code has no Markdown line break, so the element becomes a real one.
    if (node->v.element.tag == GUMBO_TAG_BR) out += '\n';
    for (unsigned i = 0; i < node->v.element.children.length; ++i) raw_text(child_at(node, i), out, depth + 1);
  }
}

// A link or image target: <...> when it holds what would end the plain form.
std::string link_target(std::string_view url) {
  const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
    return is_space(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\';
  });
  // An empty address goes on to the bracketed form and gives "<>".
  if (plain && !url.empty()) return std::string(url);
  std::string out = "<";
  for (char c : url) {
    // Percent codes stand in for what would end or alter the bracketed form: "a b<c" becomes "<a
    // b%3Cc>".
    if (c == '<') {
      out += "%3C";
    } else if (c == '>') {
      out += "%3E";
    } else if (c == '\n' || c == '\r') {
      out += "%0A";
    } else if (c == '\\') {
      out += "%5C";
    } else {
      out += c;
    }
  }
  out += '>';
  return out;
}

// Decides where blocks() ends a paragraph; a tag not listed here flows with the text around it.
bool is_block_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD: return true;
    default: return false;
  }
}

// These go with their content, in both the block and the inline walk.
bool is_dropped_tag(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH: return true;
    default: return false;
  }
}

bool is_element(const GumboNode* node) { return node->type == GUMBO_NODE_ELEMENT; }

// Inline content of one paragraph, heading or cell, as Markdown.
class InlineWriter {
 public:
  // With breaks false a line break turns into a space, as headings, table cells, link labels and
  // image texts must stay on one line.
  InlineWriter(const MarkdownImageLink& image_link, bool breaks) : image_link_(image_link), breaks_(breaks) {}

  void node(const GumboNode* node, int depth) {
    if (depth > kMaxHtmlNesting + 8) return;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      text(node->v.text.text);
      return;
    }
    if (!is_element(node) || is_dropped_tag(node->v.element.tag)) return;
    switch (node->v.element.tag) {
      case GUMBO_TAG_BR: line_break(); return;
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG: wrap(node, "**", depth); return;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM: wrap(node, "*", depth); return;
      case GUMBO_TAG_S:
      case GUMBO_TAG_DEL:
      case GUMBO_TAG_STRIKE: wrap(node, "~~", depth); return;
      case GUMBO_TAG_CODE: code(node, depth); return;
      case GUMBO_TAG_A: link(node, depth); return;
      case GUMBO_TAG_IMG: image(node); return;
      // Elements with no Markdown form, such as a span or an underline, pass their content
      // through.
      default: children(node, depth);
    }
  }

  void children(const GumboNode* node, int depth) {
    for (unsigned i = 0; i < node->v.element.children.length; ++i) this->node(child_at(node, i), depth + 1);
  }

  // The finished text: no break or space at either end.
  std::string finish() {
    std::string_view text = trim_spaces(out_);
    while (text.ends_with("\\\n")) text = trim_spaces(text.substr(0, text.size() - 2));
    return std::string(text);
  }

 private:
  void text(std::string_view raw) {
    for (char c : raw) {
      if (is_space(c)) {
        // White space is only noted here and written before the next character, so a run of it
        // shrinks to one space even across elements: "a \n b" gives "a b". At a line's start it
        // vanishes.
        pending_space_ = true;
        continue;
      }
      if (pending_space_ && !line_start_) out_ += ' ';
      pending_space_ = false;
      if (line_start_) {
        line_start_ = false;
        // Remembers where the line's text begins, so char_at_run can tell its first character.
        run_start_ = out_.size();
      }
      char_at_run(c);
    }
  }

  // Escapes `c`: always for the markup characters; at a line's start also for what opens a block
  // there ("# ", "- ", "+ ", "=", "1. ", "1) ").
  void char_at_run(char c) {
    const bool first = out_.size() == run_start_;
    if (kAlwaysEscaped.find(c) != std::string_view::npos || (first && (c == '-' || c == '+' || c == '='))) {
      out_ += '\\';
      out_ += c;
      digits_only_ = false;
      return;
    }
    // Catches what would open a numbered list: in "1. x" the digit sets digits_only_ and the dot
    // is escaped, giving "1\. x". In "1a." the letter has cleared the flag and the dot stays bare.
    if ((c == '.' || c == ')') && digits_only_ && out_.size() > run_start_) {
      out_ += '\\';
      out_ += c;
      digits_only_ = false;
      return;
    }
    // Stays true while the line has held digits from its first character on.
    digits_only_ = (first || digits_only_) && std::isdigit(static_cast<unsigned char>(c));
    out_ += c;
  }

  // Writes Markdown syntax unescaped, after paying out a waiting space. The line no longer counts
  // as fresh, so text behind an opening "**" gets no line-start escapes.
  void markup(std::string_view text) {
    if (pending_space_ && !line_start_) out_ += ' ';
    pending_space_ = false;
    line_start_ = false;
    digits_only_ = false;
    out_ += text;
  }

  void line_break() {
    // Spaces before the break are dropped.
    pending_space_ = false;
    if (!breaks_) {
      pending_space_ = true;
      return;
    }
    // A break before any text would leave a stray backslash at the top.
    if (line_start_ && out_.empty()) return;
    // A backslash at the line's end is Markdown's hard break; the next text then begins a line and
    // gets the line-start escapes.
    out_ += "\\\n";
    line_start_ = true;
    digits_only_ = false;
  }

  // Delimiters hug the text: spaces inside them would stop Markdown from reading them.
  void wrap(const GumboNode* node, std::string_view delimiter, int depth) {
    // A separate writer collects the content first, so an empty element leaves no bare delimiters
    // behind.
    InlineWriter inner(image_link_, breaks_);
    inner.line_start_ = line_start_;
    inner.children(node, depth);
    // Read from the raw output, because finish() returns a trimmed copy.
    const bool leading_space = !inner.out_.empty() && is_space(inner.out_.front());
    std::string body = inner.finish();
    if (body.empty()) {
      // An element holding just a space still separates the words around it.
      if (inner.pending_space_ || leading_space) pending_space_ = true;
      return;
    }
    // Spaces move outside the delimiters: "a<b> b </b>c" becomes "a **b** c". The leading one is
    // written by markup(), the trailing one waits for the next text.
    if (leading_space) pending_space_ = true;
    markup(delimiter);
    out_ += body;
    out_ += delimiter;
    pending_space_ = inner.pending_space_;
  }

  void code(const GumboNode* node, int depth) {
    std::string body;
    raw_text(node, body, depth);
    // A code span is kept on one line, so line breaks become spaces.
    for (char& c : body)
      if (c == '\n' || c == '\r') c = ' ';
    if (trim_spaces(body).empty()) return;
    // The fence is one longer than any backtick run inside: "a`b" is written as "``a`b``".
    const std::string fence(longest_run(body, '`') + 1, '`');
    // A backtick at an edge would merge with the fence, and Markdown strips one space from each
    // side when both are present; the extra pair prevents either.
    const bool pad = body.front() == '`' || body.back() == '`' || (body.front() == ' ' && body.back() == ' ');
    markup(fence);
    if (pad) out_ += ' ';
    out_ += body;
    if (pad) out_ += ' ';
    out_ += fence;
  }

  void link(const GumboNode* node, int depth) {
    const char* href = attribute_of(node, "href");
    // A refused address leaves the link's text in place.
    if (href == nullptr || !is_safe_link(href)) return children(node, depth);
    InlineWriter inner(image_link_, false);
    inner.line_start_ = false;
    inner.children(node, depth);
    std::string label = inner.finish();
    // A link without text would be invisible, so its address, escaped like other text, becomes the
    // label.
    if (label.empty()) {
      InlineWriter plain(image_link_, false);
      plain.line_start_ = false;
      plain.text(href);
      label = plain.finish();
    }
    markup("[");
    out_ += label;
    out_ += "](" + link_target(href) + ")";
  }

  void image(const GumboNode* node) {
    const char* src = attribute_of(node, "src");
    const char* alt_attribute = attribute_of(node, "alt");
    InlineWriter alt(image_link_, false);
    alt.line_start_ = false;
    // Passing the description through a writer escapes its brackets, which could otherwise close
    // the label early.
    if (alt_attribute != nullptr) alt.text(alt_attribute);
    std::optional<std::string> target;
    if (src != nullptr && image_link_) target = image_link_(src);
    // Without a target the description goes into the sentence as ordinary text.
    if (!target) {
      if (alt_attribute != nullptr) text(alt_attribute);
      return;
    }
    markup("![");
    out_ += alt.finish();
    out_ += "](" + link_target(*target) + ")";
  }

  // Held by reference and shared with the nested writers; it must outlive them.
  const MarkdownImageLink& image_link_;
  bool breaks_;
  std::string out_;
  // No text or markup has been written on the current line yet.
  bool line_start_ = true;
  // White space has been read but not written.
  bool pending_space_ = false;
  bool digits_only_ = false;
  std::size_t run_start_ = 0;
};

// Produces the block structure. Each handler appends finished blocks to the caller's list, and the
// inline writers are created per paragraph, heading or cell, so no text state passes between
// blocks.
class BlockWriter {
 public:
  explicit BlockWriter(const MarkdownImageLink& image_link) : image_link_(image_link) {}

  std::vector<Block> blocks(const GumboNode* parent, int depth) {
    std::vector<Block> out;
    if (depth > kMaxHtmlNesting + 8) return out;
    // Inline siblings gather here until a block element ends the run: "a<b>b</b><p>c</p>d" gives
    // the three paragraphs "a**b**", "c" and "d".
    std::vector<const GumboNode*> run;
    auto flush = [&] {
      if (run.empty()) return;
      paragraph(run, depth, out);
      run.clear();
    };
    for (unsigned i = 0; i < parent->v.element.children.length; ++i) {
      const GumboNode* child = child_at(parent, i);
      // Skipped without a flush, so text on both sides of a script stays one paragraph.
      if (is_element(child) && is_dropped_tag(child->v.element.tag)) continue;
      if (!is_element(child) || !is_block_tag(child->v.element.tag)) {
        run.push_back(child);
        continue;
      }
      flush();
      block(child, depth + 1, out);
    }
    // The children may end in inline content, which no block element has flushed.
    flush();
    return out;
  }

  static std::string join(const std::vector<Block>& blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Neighbouring tasks are set on consecutive lines to form one list; other blocks need a
      // blank line between them.
      if (i > 0) out += blocks[i].task != 0 && blocks[i - 1].task != 0 ? "\n" : "\n\n";
      out += rendered(blocks[i]);
    }
    return out;
  }

 private:
  static std::string rendered(const Block& block) {
    if (block.task == 0) return block.text;
    return (block.task == 2 ? "- [x] " : "- [ ] ") + block.text;
  }

  void paragraph(const std::vector<const GumboNode*>& nodes, int depth, std::vector<Block>& out) {
    InlineWriter writer(image_link_, true);
    for (const GumboNode* node : nodes) writer.node(node, depth + 1);
    std::string text = writer.finish();
    // White space between block elements arrives here as a run of its own and must not become a
    // block.
    if (text.empty()) return;
    Block block{std::move(text), BlockKind::paragraph, 0};
    for (const auto& [box, task] : {std::pair{kUnchecked, 1}, std::pair{kChecked, 2}}) {
      if (!block.text.starts_with(box)) continue;
      // "☑ Milk" becomes task 2 with the text "Milk".
      block.task = task;
      block.text = std::string(trim_spaces(std::string_view(block.text).substr(box.size())));
    }
    out.push_back(std::move(block));
  }

  void block(const GumboNode* node, int depth, std::vector<Block>& out) {
    const GumboTag tag = node->v.element.tag;
    switch (tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: {
        InlineWriter writer(image_link_, false);
        writer.children(node, depth);
        std::string text = writer.finish();
        if (text.empty()) return;
        // Relies on the parser's heading tags being numbered in sequence; h3 gives 1 + 2 = 3
        // marks.
        const int level = 1 + static_cast<int>(tag) - static_cast<int>(GUMBO_TAG_H1);
        out.push_back({std::string(static_cast<std::size_t>(level), '#') + ' ' + text});
        return;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: return list(node, depth, out);
      case GUMBO_TAG_BLOCKQUOTE: {
        // The content is rendered completely before prefixing, so lists, code and inner quotes all
        // sit behind the marker.
        const std::string inner = join(blocks(node, depth));
        if (inner.empty()) return;
        out.push_back({prefixed(inner, "> ", "> ")});
        return;
      }
      case GUMBO_TAG_PRE: return code_block(node, depth, out);
      case GUMBO_TAG_HR: out.push_back({"---"}); return;
      case GUMBO_TAG_TABLE: return table(node, depth, out);
      // Containers add nothing of their own; their blocks join the parent's.
      default: {
        auto inner = blocks(node, depth);
        std::move(inner.begin(), inner.end(), std::back_inserter(out));
      }
    }
  }

  // Every line of `text` after the first behind `rest`, the first behind `first`; empty lines
  // stay empty except for a quote's marker.
  static std::string prefixed(std::string_view text, std::string_view first, std::string_view rest) {
    std::string out;
    bool first_line = true;
    std::size_t start = 0;
    // The comparison includes the end, so empty text still gives one line and a final line break
    // gives a last empty one.
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      if (!first_line) out += '\n';
      const std::string_view prefix = first_line ? first : rest;
      if (line.empty()) {
        // Trimming leaves ">" for a quote, so a blank line does not end it, and nothing for a
        // list's indent. "a\n\nb" quoted becomes "> a\n>\n> b".
        out += trim_spaces(prefix);
      } else {
        out += prefix;
        out += line;
      }
      first_line = false;
      start = end + 1;
    }
    return out;
  }

  void list(const GumboNode* node, int depth, std::vector<Block>& out) {
    const bool ordered = node->v.element.tag == GUMBO_TAG_OL;
    long number = 1;
    if (const char* start = attribute_of(node, "start"); ordered && start != nullptr) {
      // Markdown numbers have at most nine digits and no sign; a start without digits reads as 0.
      number = std::clamp(std::strtol(start, nullptr, 10), 0L, 999'999'999L);
    }
    std::string text;
    for (unsigned i = 0; i < node->v.element.children.length; ++i) {
      const GumboNode* item = child_at(node, i);
      if (!is_element(item)) continue;
      std::vector<Block> parts = item->v.element.tag == GUMBO_TAG_LI ? blocks(item, depth) : std::vector<Block>{};
      // A list placed directly in a list, without an item around it, gets an item of its own.
      // Other stray elements give no parts and are skipped.
      if (item->v.element.tag != GUMBO_TAG_LI) {
        if (item->v.element.tag == GUMBO_TAG_UL || item->v.element.tag == GUMBO_TAG_OL) list(item, depth + 1, parts);
        if (parts.empty()) continue;
      }
      // The number advances after the skip above, so skipped children leave no gap. The marker's
      // length also sets the indent of the item's further lines: "10. " gives four spaces, which
      // keeps them in the item.
      std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      std::string body;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        // A nested list follows on the next line; a second paragraph needs a blank one.
        if (k > 0) body += parts[k].kind == BlockKind::list ? "\n" : "\n\n";
        if (k == 0 && parts[k].task != 0) {
          body += (parts[k].task == 2 ? "[x] " : "[ ] ") + parts[k].text;
        } else {
          body += parts[k].text;
        }
      }
      if (!text.empty()) text += '\n';
      // An empty item still needs its marker.
      text += body.empty() ? std::string(trim_spaces(marker)) : prefixed(body, marker, std::string(marker.size(), ' '));
    }
    // The whole list is one block, so an outer item can indent it as a unit.
    if (!text.empty()) out.push_back({std::move(text), BlockKind::list, 0});
  }

  static void code_block(const GumboNode* node, int depth, std::vector<Block>& out) {
    std::string body;
    raw_text(node, body, depth);
    // One final line break is taken off because the closing fence brings its own.
    if (body.ends_with('\n')) body.pop_back();
    // At least three backticks, and more than the longest run inside: a body holding three gets a
    // fence of four.
    const std::string fence(std::max<std::size_t>(3, longest_run(body, '`') + 1), '`');
    out.push_back({fence + '\n' + body + '\n' + fence});
  }

  void rows_of(const GumboNode* node, int depth, std::vector<std::vector<std::string>>& rows) {
    if (depth > kMaxHtmlNesting + 8) return;
    for (unsigned i = 0; i < node->v.element.children.length; ++i) {
      const GumboNode* child = child_at(node, i);
      if (!is_element(child)) continue;
      if (child->v.element.tag != GUMBO_TAG_TR) {
        // Looks through groupings such as thead and tbody. It does not enter cells, so a table
        // inside a cell adds no rows here.
        rows_of(child, depth + 1, rows);
        continue;
      }
      std::vector<std::string> cells;
      for (unsigned k = 0; k < child->v.element.children.length; ++k) {
        const GumboNode* cell = child_at(child, k);
        if (!is_element(cell) || (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH)) continue;
        InlineWriter writer(image_link_, false);
        // The cell is written as inline text; a bar in that text is escaped and does not end the
        // cell.
        writer.children(cell, depth + 2);
        cells.push_back(writer.finish());
      }
      rows.push_back(std::move(cells));
    }
  }

  void table(const GumboNode* node, int depth, std::vector<Block>& out) {
    std::vector<std::vector<std::string>> rows;
    rows_of(node, depth, rows);
    std::size_t columns = 0;
    // The widest row sets the width, and shorter ones are filled with empty cells.
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (columns == 0) return;
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      text += '|';
      for (std::size_t c = 0; c < columns; ++c) text += ' ' + (c < rows[r].size() ? rows[r][c] : "") + " |";
      // Markdown needs a header row, so the first row serves as one whether or not it held th
      // cells. The rows {a, b} and {c} give "| a | b |", "| --- | --- |" and "| c |  |".
      if (r == 0) {
        text += "\n|";
        for (std::size_t c = 0; c < columns; ++c) text += " --- |";
      }
      if (r + 1 < rows.size()) text += '\n';
    }
    out.push_back({std::move(text)});
  }

  const MarkdownImageLink& image_link_;
};

}  // namespace

Result<std::string> html_to_markdown(std::string_view html, const MarkdownImageLink& image_link) {
  // Refuses markup nested too deep before a tree is built; the depth limits in the writers then
  // bound the walk itself.
  if (!html_nesting_within(html, kMaxHtmlNesting)) return make_error("Nội dung lồng nhau quá sâu");
  const HtmlTree tree(html);
  BlockWriter writer(image_link);
  std::string markdown = BlockWriter::join(writer.blocks(tree.body(), 0));
  // Text ends in one line break, while a note without content stays an empty string.
  if (!markdown.empty()) markdown += '\n';
  return markdown;
}

}  // namespace tovalnex
