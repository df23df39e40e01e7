// RSS 0.9x/1.0/2.0 (with the iTunes and Media RSS extensions) and Atom over a
// pugixml DOM parsed in place. Entity references are decoded here rather than
// by pugixml, so HTML names such as "&nbsp;" work and nothing is decoded twice;
// pugixml never expands entities declared in a document type, so entity bombs
// stay inert text.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "feed/dates.h"
#include "feed/feed_reader.h"
#include "feed/strings.h"
#include "feed/url.h"

namespace tidelark::feed {

namespace {

using pugi::xml_node;

// Namespaces by their URI, each under the one short name the tables use.
struct KnownNamespace {
    std::string_view uri;
    std::string_view name;
};
constexpr KnownNamespace KNOWN_NAMESPACES[] = {
    {"http://www.itunes.com/dtds/podcast-1.0.dtd", "itunes"},
    {"https://www.itunes.com/dtds/podcast-1.0.dtd", "itunes"},
    {"http://purl.org/rss/1.0/modules/content/", "content"},
    {"http://search.yahoo.com/mrss/", "media"},
    {"http://search.yahoo.com/mrss", "media"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"https://podcastindex.org/namespace/1.0", "podcast"},
    {"https://github.com/Podcastindex-org/podcast-namespace/blob/main/docs/1.0.md", "podcast"},
    {"http://www.w3.org/2005/Atom", "atom"},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
    {"http://purl.org/rss/1.0/", "rss"},
};

std::string_view known_name(std::string_view uri) {
    for (const auto& k : KNOWN_NAMESPACES)
        if (iequals_ascii(k.uri, uri)) return k.name;
    return {};
}

struct QName {
    std::string_view ns;  // short name; empty for the format's own elements
    std::string_view local;
};

class Names {
public:
    explicit Names(std::string_view own) : own_(own) {}

    // Learns the prefixes declared on `node`.
    void learn(xml_node node) {
        for (auto a : node.attributes()) {
            std::string_view n = a.name();
            if (n.substr(0, 6) != "xmlns:") continue;
            prefixes_.emplace_back(std::string(n.substr(6)), known_name(trim(a.value())));
        }
    }

    QName of(xml_node node) const {
        std::string_view name = node.name();
        std::size_t colon = name.find(':');
        if (colon == std::string_view::npos) return {{}, name};
        std::string_view prefix = name.substr(0, colon);
        std::string_view local = name.substr(colon + 1);
        std::string_view ns = prefix;  // an undeclared prefix is taken at its word ("itunes:")
        for (const auto& [p, known] : prefixes_)
            if (p == prefix) {
                ns = known.empty() ? std::string_view("?") : known;
                break;
            }
        if (ns == own_) ns = {};
        return {ns, local};
    }

private:
    std::string_view own_;
    std::vector<std::pair<std::string, std::string_view>> prefixes_;
};

bool is(const QName& q, std::string_view ns, std::string_view local) {
    return q.ns == ns && iequals_ascii(q.local, local);
}

struct StringWriter : pugi::xml_writer {
    std::string& out;
    explicit StringWriter(std::string& o) : out(o) {}
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The text of an element: its text and CDATA children with references decoded;
// markup inside (XHTML content) is kept as written.
// An element's first text is its own value (parse_embed_pcdata), ahead of
// its children in the document.
std::string text_of(xml_node node) {
    std::string out;
    bool markup = false;
    for (auto c : node.children())
        if (c.type() == pugi::node_element) {
            markup = true;
            break;
        }
    const std::string_view own = node.value();
    if (markup) {
        out.append(own);
        StringWriter w(out);
        for (auto c : node.children()) c.print(w, "", pugi::format_raw | pugi::format_no_escapes);
        return out;
    }
    decode_entities(own, out);
    for (auto c : node.children()) {
        if (c.type() == pugi::node_pcdata) decode_entities(c.value(), out);
        else if (c.type() == pugi::node_cdata) out.append(c.value());
    }
    return out;
}

std::optional<std::string> nonblank(std::string text) {
    if (trim(text).empty()) return std::nullopt;
    return text;
}

std::optional<std::string> trimmed_text(xml_node node) {
    std::string t = text_of(node);
    std::string_view v = trim(t);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

// An attribute by its local name, references decoded and trimmed; none when
// absent or blank.
std::optional<std::string> attr(xml_node node, std::string_view name) {
    for (auto a : node.attributes()) {
        std::string_view n = a.name();
        if (auto colon = n.find(':'); colon != std::string_view::npos) n = n.substr(colon + 1);
        if (!iequals_ascii(n, name)) continue;
        std::string out;
        decode_entities(a.value(), out);
        std::string_view v = trim(out);
        if (v.empty()) return std::nullopt;
        return std::string(v);
    }
    return std::nullopt;
}

// The address and type of an enclosure or a media:content element.
MediaContent media_content(xml_node node) {
    MediaContent content;
    if (auto url = attr(node, "url")) content.url = normalize_url(*url);
    content.content_type = attr(node, "type");
    return content;
}

// Everything of one entry that needs finishing once all its children are read.
struct EntryBuilder {
    Entry entry;
    std::optional<Timestamp> pub_date;   // RSS pubDate or Atom published
    std::optional<Timestamp> dc_date;    // dc:date, used without a pubDate
    MediaObject extra;                   // iTunes duration and images, Media RSS thumbnails

    Entry finish() {
        entry.published = pub_date ? pub_date : dc_date;
        if (extra.duration_ns || !extra.thumbnails.empty()) entry.media.push_back(std::move(extra));
        if (!entry.id && !entry.links.empty())
            entry.id = derived_entry_id(entry.links.front().href, entry.title.value_or(""));
        return std::move(entry);
    }
};

// Handlers of the elements inside an entry; one table serves RSS and Atom.
struct EntryContext {
    EntryBuilder& b;
    const Names& names;
    FeedFormat format;
};
using EntryHandler = void (*)(EntryContext&, xml_node);
struct EntryRule {
    std::string_view ns;
    std::string_view local;
    EntryHandler handle;
};

void read_entry_child(EntryContext& ctx, xml_node node, int depth);

constexpr EntryRule ENTRY_RULES[] = {
    {"", "title", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.title) c.b.entry.title = trimmed_text(n);
     }},
    {"", "link", [](EntryContext& c, xml_node n) {
         Link link;
         if (c.format == FeedFormat::Atom) {
             auto href = attr(n, "href");
             if (!href) return;
             link.href = *href;
             link.rel = attr(n, "rel");
             link.media_type = attr(n, "type");
         } else {
             auto href = trimmed_text(n);
             if (!href) return;
             link.href = *href;
         }
         c.b.entry.links.push_back(std::move(link));
     }},
    {"", "description", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.summary) c.b.entry.summary = nonblank(text_of(n));
     }},
    {"", "summary", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.summary) c.b.entry.summary = nonblank(text_of(n));
     }},
    {"", "content", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.content_body) c.b.entry.content_body = nonblank(text_of(n));
     }},
    {"content", "encoded", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.content_body) c.b.entry.content_body = nonblank(text_of(n));
     }},
    {"", "guid", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.id) c.b.entry.id = trimmed_text(n);
     }},
    {"", "id", [](EntryContext& c, xml_node n) {
         if (!c.b.entry.id) c.b.entry.id = trimmed_text(n);
     }},
    {"", "pubDate", [](EntryContext& c, xml_node n) {
         if (!c.b.pub_date) c.b.pub_date = parse_feed_date(text_of(n));
     }},
    {"", "published", [](EntryContext& c, xml_node n) {
         if (!c.b.pub_date) c.b.pub_date = parse_feed_date(text_of(n));
     }},
    {"dc", "date", [](EntryContext& c, xml_node n) {
         if (!c.b.dc_date) c.b.dc_date = parse_feed_date(text_of(n));
     }},
    {"", "enclosure", [](EntryContext& c, xml_node n) {
         MediaObject obj;
         obj.content.push_back(media_content(n));
         c.b.entry.media.push_back(std::move(obj));
     }},
    {"itunes", "duration", [](EntryContext& c, xml_node n) {
         if (!c.b.extra.duration_ns) c.b.extra.duration_ns = parse_duration_ns(text_of(n));
     }},
    {"itunes", "image", [](EntryContext& c, xml_node n) {
         if (auto href = attr(n, "href")) c.b.extra.thumbnails.push_back(*href);
     }},
    {"media", "content", [](EntryContext& c, xml_node n) {
         MediaObject obj;
         obj.content.push_back(media_content(n));
         if (auto d = attr(n, "duration")) obj.duration_ns = parse_duration_ns(*d);
         for (auto t : n.children()) {
             QName q = c.names.of(t);
             if (is(q, "media", "thumbnail"))
                 if (auto url = attr(t, "url")) obj.thumbnails.push_back(*url);
         }
         c.b.entry.media.push_back(std::move(obj));
     }},
    {"media", "thumbnail", [](EntryContext& c, xml_node n) {
         if (auto url = attr(n, "url")) c.b.extra.thumbnails.push_back(*url);
     }},
    {"media", "group", [](EntryContext& c, xml_node n) {
         for (auto child : n.children()) read_entry_child(c, child, 1);
     }},
};

void read_entry_child(EntryContext& ctx, xml_node node, int depth) {
    QName q = ctx.names.of(node);
    for (const auto& rule : ENTRY_RULES) {
        if (!is(q, rule.ns, rule.local)) continue;
        // A group is read one level deep only; nothing nests further in practice.
        if (depth > 0 && rule.ns == "media" && rule.local == "group") return;
        rule.handle(ctx, node);
        return;
    }
}

Entry read_entry(xml_node node, const Names& names, FeedFormat format) {
    EntryBuilder b;
    EntryContext ctx{b, names, format};
    for (auto child : node.children()) {
        if (child.type() == pugi::node_element) read_entry_child(ctx, child, 0);
    }
    return b.finish();
}

constexpr int MAX_CATEGORY_DEPTH = 8;

void read_itunes_category(std::vector<Category>& into, xml_node node, const Names& names, int depth) {
    Category cat;
    if (auto t = attr(node, "text")) cat.term = *t;
    if (depth < MAX_CATEGORY_DEPTH)
        for (auto child : node.children())
            if (is(names.of(child), "itunes", "category")) read_itunes_category(cat.subcategories, child, names, depth + 1);
    into.push_back(std::move(cat));
}

// What a channel or feed element says of the podcast; pictures are resolved at the end.
struct FeedBuilder {
    Feed feed;
    std::optional<Image> rss_image;
    std::optional<Image> itunes_image;
    const Names& names;
};

using FeedHandler = void (*)(FeedBuilder&, xml_node);
struct FeedRule {
    std::string_view ns;
    std::string_view local;
    FeedHandler handle;
};

std::optional<Image> image_with_url(xml_node node, const Names& names) {
    for (auto child : node.children())
        if (is(names.of(child), "", "url"))
            if (auto url = trimmed_text(child)) return Image{*url};
    return std::nullopt;
}

constexpr FeedRule FEED_RULES[] = {
    {"", "title", [](FeedBuilder& b, xml_node n) {
         if (!b.feed.title) b.feed.title = trimmed_text(n);
     }},
    {"", "description", [](FeedBuilder& b, xml_node n) {
         if (!b.feed.description) b.feed.description = text_of(n);
     }},
    {"", "subtitle", [](FeedBuilder& b, xml_node n) {
         if (!b.feed.description) b.feed.description = text_of(n);
     }},
    {"", "image", [](FeedBuilder& b, xml_node n) {
         if (!b.rss_image) b.rss_image = image_with_url(n, b.names);
     }},
    {"itunes", "image", [](FeedBuilder& b, xml_node n) {
         if (!b.itunes_image)
             if (auto href = attr(n, "href")) b.itunes_image = Image{*href};
     }},
    {"", "logo", [](FeedBuilder& b, xml_node n) {
         if (!b.feed.logo) b.feed.logo = Image{trimmed_text(n).value_or("")};
     }},
    {"", "icon", [](FeedBuilder& b, xml_node n) {
         if (!b.feed.icon) b.feed.icon = Image{trimmed_text(n).value_or("")};
     }},
    {"", "category", [](FeedBuilder& b, xml_node n) {
         Category cat;
         if (b.feed.format == FeedFormat::Atom) cat.term = attr(n, "term").value_or("");
         else cat.term = text_of(n);
         b.feed.categories.push_back(std::move(cat));
     }},
    {"itunes", "category", [](FeedBuilder& b, xml_node n) {
         read_itunes_category(b.feed.categories, n, b.names, 0);
     }},
    {"", "item", [](FeedBuilder& b, xml_node n) {
         if (b.feed.format != FeedFormat::Atom) add_entry(b.feed, read_entry(n, b.names, b.feed.format));
     }},
    {"", "entry", [](FeedBuilder& b, xml_node n) {
         if (b.feed.format == FeedFormat::Atom) add_entry(b.feed, read_entry(n, b.names, b.feed.format));
     }},
};

void read_feed_children(FeedBuilder& b, xml_node parent) {
    for (auto child : parent.children()) {
        QName q = b.names.of(child);
        for (const auto& rule : FEED_RULES)
            if (is(q, rule.ns, rule.local)) {
                rule.handle(b, child);
                break;
            }
    }
}

std::string local_name(xml_node node) {
    std::string_view n = node.name();
    if (auto colon = n.find(':'); colon != std::string_view::npos) n = n.substr(colon + 1);
    return std::string(n);
}

}  // namespace

tl::expected<Feed, std::string> read_xml_feed(std::string& utf8) {
    pugi::xml_document doc;
    // No parse_escapes: references are decoded by decode_entities. No parse_doctype:
    // a document type is skipped, its entities never expanded. parse_embed_pcdata
    // keeps an element's first text in the element itself instead of a node of
    // its own: a third less tree for a feed of a million items.
    unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_embed_pcdata;
    auto result = doc.load_buffer_inplace(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
    if (!result)
        return tl::unexpected("XML ungültig bei Byte " + std::to_string(result.offset) + ": " + result.description());
    xml_node root = doc.document_element();
    std::string root_name = local_name(root);

    FeedFormat format;
    std::string_view own;
    if (iequals_ascii(root_name, "rss") || iequals_ascii(root_name, "rdf")) {
        format = FeedFormat::Rss;
        own = "rss";
    } else if (iequals_ascii(root_name, "feed")) {
        format = FeedFormat::Atom;
        own = "atom";
    } else {
        return tl::unexpected("kein RSS- oder Atom-Feed (Wurzelelement <" + std::string(root.name()) + ">)");
    }
    Names names(own);
    names.learn(root);
    FeedBuilder b{Feed{}, std::nullopt, std::nullopt, names};
    b.feed.format = format;

    if (format == FeedFormat::Atom) {
        read_feed_children(b, root);
    } else {
        // RSS 2.0 keeps items inside the channel, RSS 1.0 beside it; both are read.
        bool channel_seen = false;
        for (auto child : root.children()) {
            QName q = names.of(child);
            if (is(q, "", "channel") && !channel_seen) {
                channel_seen = true;
                names.learn(child);
                read_feed_children(b, child);
            } else if (is(q, "", "item")) {
                add_entry(b.feed, read_entry(child, names, format));
            } else if (is(q, "", "image") && !b.rss_image) {
                b.rss_image = image_with_url(child, names);
            }
        }
        if (!channel_seen) return tl::unexpected(std::string("RSS ohne channel-Element"));
        b.feed.logo = b.rss_image ? b.rss_image : b.itunes_image;
    }
    finish_entries(b.feed);
    return std::move(b.feed);
}

}  // namespace tidelark::feed
