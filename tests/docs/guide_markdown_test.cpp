// The user guide's Markdown to HTML: every construct the guide uses, text
// escaped everywhere, images embedded, a missing image an error.
#include "guide_markdown.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace ombrel::guide {
namespace {

// Cuts out what lies between the body tags, so the cases need not repeat the page around it. The 7
// is the length of the opening tag with its line break. Both tags must be in the page for the cut
// to make sense.
std::string body_of(const std::string& markdown, const std::filesystem::path& dir = ".") {
    const std::string html = markdown_to_html(markdown, dir);
    const size_t start = html.find("<body>\n") + 7;
    return html.substr(start, html.find("</body>") - start);
}

TEST(GuideMarkdown, BlocksAndInlineMarkup) {
    struct Case {
        const char* markdown;
        const char* html;
    };
    // Some rows guard against too much markup: a lone star between spaces stays a star, raw HTML
    // comes out as text, and the escaped pipe in a table cell does not split it. Single line
    // breaks become spaces, and only a blank line starts a new paragraph.
    const Case cases[] = {
        {"# Title", "<h1>Title</h1>\n"},
        {"### Third", "<h3>Third</h3>\n"},
        {"one\ntwo\n\nthree", "<p>one two</p>\n<p>three</p>\n"},
        {"a `x<y` **b** *c* [l](https://e.test/?a=1&b=2)",
         "<p>a <code>x&lt;y</code> <strong>b</strong> <em>c</em> <a href=\"https://e.test/?a=1&amp;b=2\">l</a></p>\n"},
        {"- one\n- two\n  more", "<ul>\n<li>one</li>\n<li>two more</li>\n</ul>\n"},
        {"1. first\n2. second", "<ol>\n<li>first</li>\n<li>second</li>\n</ol>\n"},
        {"| A | B |\n|---|---|\n| `a\\|b` | \"q\" |",
         "<table>\n<thead><tr><th>A</th><th>B</th></tr></thead>\n<tbody>\n<tr><td><code>a|b</code></td>"
         "<td>&quot;q&quot;</td></tr>\n</tbody></table>\n"},
        {"```\n<script>alert('x')</script>\n```", "<pre>&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;\n</pre>\n"},
        {"<img src=\"http://e.test/x.png\">", "<p>&lt;img src=&quot;http://e.test/x.png&quot;&gt;</p>\n"},
        {"a * b", "<p>a * b</p>\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(body_of(c.markdown), c.html) << c.markdown;
}

TEST(GuideMarkdown, ImagesAreEmbeddedAndTheTitleComesFromTheFirstHeading) {
    test::TempDir dir;
    // Four plain bytes are enough, as the content is not checked to be a picture; in Base64 they
    // are YWJjZA==, the value expected below.
    test::write_file(dir.path() / "shot.png", "abcd");
    // The ampersand and the angle brackets show that title, alternative text and caption are each
    // escaped.
    const std::string html = markdown_to_html("# Guide & more\n\n![The <Users> tab](shot.png)\n", dir.path());
    EXPECT_NE(html.find("<title>Guide &amp; more</title>"), std::string::npos);
    EXPECT_NE(html.find("<img alt=\"The &lt;Users&gt; tab\" src=\"data:image/png;base64,YWJjZA==\">"),
              std::string::npos);
    EXPECT_NE(html.find("<figcaption>The &lt;Users&gt; tab</figcaption>"), std::string::npos);
    EXPECT_EQ(html.find("shot.png"), std::string::npos);  // nothing is read at print time
    EXPECT_THROW(markdown_to_html("![x](missing.png)", dir.path()), std::runtime_error);
}

}  // namespace
}  // namespace ombrel::guide
