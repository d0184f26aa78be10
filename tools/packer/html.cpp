// Parses a page with gumbo and writes it back with the HTML fragment serialisation
// algorithm, so the stored page is what a browser's DOM would serialise to.

#include "packer.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>

namespace kelvo::packer {
namespace {

// Lets unique_ptr free the whole parse tree, using the same default options it was parsed with, on
// every exit path from parse_page.
struct OutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

// Views a gumbo string piece without copying it; the view is valid only while the parse output
// lives.
std::string_view piece(const GumboStringPiece& p) { return {p.data, p.length}; }

bool is_html(const GumboElement& element, GumboTag tag) {
  return element.tag_namespace == GUMBO_NAMESPACE_HTML && element.tag == tag;
}

// Lowercases ASCII letters only; every other byte, including UTF-8 multibyte sequences, passes
// through unchanged.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// SVG elements get their case-adjusted name (e.g. foreignObject) when gumbo has one. Known HTML
// tags get their canonical lowercase name. Anything else, such as a custom element like
// kelvo-step, gets its source spelling lowercased.
std::string tag_name(const GumboElement& element) {
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    GumboStringPiece original = element.original_tag;
    // Narrows the piece from the raw start-tag text to just the tag name.
    gumbo_tag_from_original_text(&original);
    if (const char* adjusted = gumbo_normalize_svg_tagname(&original)) return adjusted;
  }
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece original = element.original_tag;
  gumbo_tag_from_original_text(&original);
  return lowercase(piece(original));
}

// Restores the prefix of namespaced attributes so xlink:href round-trips; an attribute named xmlns
// itself stays bare, and plain attributes are written as parsed.
std::string attribute_name(const GumboAttribute& attribute) {
  const std::string name = attribute.name;
  switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:" + name;
    case GUMBO_ATTR_NAMESPACE_XML: return "xml:" + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS: return name == "xmlns" ? name : "xmlns:" + name;
    case GUMBO_ATTR_NAMESPACE_NONE: break;
  }
  return name;
}

// Escapes &, < and > everywhere, but the double quote only inside attribute values, because
// element() always wraps values in double quotes.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {  // U+00A0 in UTF-8
      out += "&nbsp;";
      ++i;
    } else {
      out += c;
    }
  }
}

// Only HTML-namespace elements can be void, so an SVG or other foreign element never loses its end
// tag here.
bool is_void(const GumboElement& element) {
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (element.tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Children of these are written as they are, without escaping.
bool holds_raw_text(const GumboNode* node) {
  // Receives the text node's parent, which may be null or a non-element such as the document node,
  // and answers false for those.
  if (node == nullptr || (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)) return false;
  const GumboElement& element = node->v.element;
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (element.tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

class Serializer {
 public:
  explicit Serializer(ParsedPage& page) : page_(page) {}

  // Writes the doctype by its name alone, dropping any public or system identifier, then every
  // top-level node in order.
  void document(const GumboNode& node) {
    const GumboDocument& doc = node.v.document;
    if (doc.has_doctype) {
      page_.serialized += "<!DOCTYPE ";
      page_.serialized += doc.name;
      page_.serialized += '>';
    }
    children(doc.children);
  }

 private:
  void children(const GumboVector& nodes) {
    for (unsigned int i = 0; i < nodes.length; ++i) node(*static_cast<const GumboNode*>(nodes.data[i]));
  }

  void node(const GumboNode& n) {
    std::string& out = page_.serialized;
    switch (n.type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        element(n.v.element);
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        // Text under style, script and similar elements is copied verbatim because the browser
        // does not decode entities there; escaping it would also change the script bytes that get
        // hashed.
        if (holds_raw_text(n.parent)) {
          out += n.v.text.text;
        } else {
          append_escaped(out, n.v.text.text, false);
        }
        break;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        out += n.v.text.text;
        out += "-->";
        break;
      case GUMBO_NODE_DOCUMENT:
        document(n);
        break;
    }
  }

  void element(const GumboElement& e) {
    std::string& out = page_.serialized;
    // Computed once so the end tag repeats exactly the name used in the start tag.
    const std::string name = tag_name(e);
    out += '<';
    out += name;
    for (unsigned int i = 0; i < e.attributes.length; ++i) {
      const auto& attribute = *static_cast<const GumboAttribute*>(e.attributes.data[i]);
      out += ' ';
      out += attribute_name(attribute);
      // Every attribute is written with a quoted value, so a boolean attribute such as hidden
      // becomes hidden="".
      out += "=\"";
      append_escaped(out, attribute.value, true);
      out += '"';
    }
    out += '>';
    if (is_void(e)) return;
    // Recorded before the children are written, so inline_scripts follows document order; only
    // e.tag is compared, so scripts inside SVG are recorded too.
    if (e.tag == GUMBO_TAG_SCRIPT) record_script(e);
    // The parser drops one newline right after these start tags; keep a leading one.
    if ((is_html(e, GUMBO_TAG_PRE) || is_html(e, GUMBO_TAG_TEXTAREA) || is_html(e, GUMBO_TAG_LISTING)) &&
        e.children.length > 0) {
      const auto* first = static_cast<const GumboNode*>(e.children.data[0]);
      // Example: <pre>\n\nx</pre> parses with the first newline dropped, leaving the text "\nx",
      // which starts with a newline, so one is added back. The next parse drops that added
      // newline, so serialising twice gives the same text as once.
      if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
          first->v.text.text[0] == '\n') {
        out += '\n';
      }
    }
    children(e.children);
    out += "</";
    out += name;
    out += '>';
  }

  // An inline script is one without a src attribute; its text is what the policy hashes.
  void record_script(const GumboElement& e) {
    // Scripts with a src attribute are skipped entirely, whatever their body holds.
    if (gumbo_get_attribute(&e.attributes, "src") != nullptr) return;
    std::string text;
    for (unsigned int i = 0; i < e.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(e.children.data[i]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
          child->type == GUMBO_NODE_CDATA) {
        // Concatenates every text child so that a script split over several text nodes yields one
        // string; element children add nothing.
        text += child->v.text.text;
      }
    }
    // Empty text is left out, but whitespace-only text is kept and gets a hash of its own.
    if (!text.empty()) page_.inline_scripts.push_back(std::move(text));
  }

  // Shared output of all methods: serialized grows as nodes are visited, and inline_scripts is
  // appended to in the same visit order.
  ParsedPage& page_;
};

}  // namespace

// Parses with gumbo's default options; as the tests show, html, head and body appear in the output
// even when the input omits them.
ParsedPage parse_page(std::string_view html) {
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!output) throw PackError("HTML parser failed");
  ParsedPage page;
  // Serialisation starts at the root document node and writes straight into page, which is
  // returned afterwards.
  Serializer(page).document(*output->document);
  return page;
}

}  // namespace kelvo::packer
