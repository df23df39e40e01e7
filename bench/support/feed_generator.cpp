/*
 * Builds a podcast feed of a chosen size in two passes. The first renders the items without filler
 * to learn how much the fixed markup takes; the second renders them again with a filler text that
 * shares out the remaining bytes evenly. Nothing is random, so the same arguments give the same
 * feed.
 */
#include "bench/support/feed_generator.h"

#include <cstdio>

namespace tidelark::bench {

namespace {

// Derives all values from i, so that two calls with the same i differ only by the filler. The
// first pass over the items relies on this.
std::string item_xml(int i, const std::string& filler) {
    char head[2048];
    // Days stay within 1 to 28, which exist in any month, and hours within 0 to 23: i = 30 gives
    // day 3, hour 6.
    int day = 1 + i % 28, hour = i % 24;
    std::snprintf(head, sizeof head,
                  "<item>\n"
                  "  <title>Folge %d: &#8222;Gezeiten&#8220; &amp; Str&ouml;mungen</title>\n"
                  "  <link>https://bench.example/episodes/%d</link>\n"
                  "  <guid isPermaLink=\"false\">bench-%06d</guid>\n"
                  "  <pubDate>Mon, %02d Jan 2024 %02d:15:00 +0100</pubDate>\n"
                  "  <itunes:title>Folge %d</itunes:title>\n"
                  "  <itunes:episode>%d</itunes:episode>\n"
                  "  <itunes:duration>%d:%02d:%02d</itunes:duration>\n"
                  "  <itunes:explicit>false</itunes:explicit>\n"
                  "  <itunes:image href=\"https://bench.example/img/%d.jpg\"/>\n"
                  "  <enclosure url=\"https://cdn.bench.example/audio/%d.mp3?source=feed\" length=\"%d\" "
                  "type=\"audio/mpeg\"/>\n"
                  "  <podcast:transcript url=\"https://bench.example/t/%d.srt\" type=\"application/srt\"/>\n"
                  "  <podcast:transcript url=\"https://bench.example/t/%d.vtt\" type=\"text/vtt\"/>\n"
                  "  <podcast:chapters url=\"https://bench.example/c/%d.json\" type=\"application/json+chapters\"/>\n"
                  "  <psc:chapters version=\"1.2\">\n"
                  "    <psc:chapter start=\"00:00:00\" title=\"Intro\"/>\n"
                  "    <psc:chapter start=\"00:05:30.5\" title=\"Thema\" href=\"https://bench.example/n/%d\"/>\n"
                  "  </psc:chapters>\n",
                  i, i, i, day, hour, i, i, i % 3, i % 60, (i * 7) % 60, i, i, 30000000 + i, i, i, i, i);
    std::string out = head;
    out += "  <description>Kurzbeschreibung der Folge ";
    out += std::to_string(i);
    out += "&nbsp;&ndash; ";
    // The description takes a third of the filler and the encoded content all of it, so an item
    // grows by 4/3 of the filler's length. generate_podcast_feed() allows for this with its factor
    // 3/4; the two must change together.
    out += filler.substr(0, filler.size() / 3);
    out += "</description>\n  <content:encoded><![CDATA[<p>";
    out += filler;
    out += "</p>]]></content:encoded>\n</item>\n";
    return out;
}

}  // namespace

std::string generate_podcast_feed(int items, std::size_t target_bytes) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
        "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:psc=\"http://podlove.org/simple-chapters\">\n<channel>\n"
        "<title>Benchmark-Funk</title>\n<link>https://bench.example/</link>\n"
        "<description>Ein erzeugter Feed f&uuml;r Messungen.</description>\n"
        "<image><url>https://bench.example/cover.jpg</url></image>\n"
        "<itunes:image href=\"https://bench.example/cover-itunes.jpg\"/>\n"
        "<itunes:category text=\"Technology\"><itunes:category text=\"Podcasting\"/></itunes:category>\n";
    const std::string tail = "</channel>\n</rss>\n";
    std::size_t base = head.size() + tail.size();
    // Measured item by item, because the markup grows with the number of digits in i.
    for (int i = 0; i < items; ++i) base += item_xml(i, "").size();
    // Stays 0 without items or when the markup alone reaches the target. This avoids a division by
    // zero and an unsigned underflow; the feed is then longer than asked for.
    std::size_t per_item = items > 0 && target_bytes > base ? (target_bytes - base) / static_cast<std::size_t>(items) : 0;
    // Text as show notes have it: words, umlauts, an entity now and then.
    const std::string words =
        "In dieser Folge sprechen wir &uuml;ber Ebbe und Flut, &quot;Springtiden&quot; und die Frage, "
        "warum der Mond das Wasser bewegt. Mit Links, Zeitmarken und Gr&uuml;&szlig;en an alle H&ouml;rer. ";
    std::string filler;
    while (filler.size() < per_item * 3 / 4) filler += words;
    // With per_item = 4000 the filler has 3000 bytes: 1000 go into the description and 3000 into
    // the content. The cut is needed because the loop above appends whole copies of the text.
    filler.resize(per_item * 3 / 4);
    // Do not cut an entity in half.
    if (auto amp = filler.rfind('&'); amp != std::string::npos && filler.find(';', amp) == std::string::npos)
        filler.resize(amp);
    std::string out = head;
    // Some slack over the target, so that the appends seldom need to reallocate.
    out.reserve(target_bytes + 4096);
    for (int i = 0; i < items; ++i) out += item_xml(i, filler);
    out += tail;
    return out;
}

}  // namespace tidelark::bench
