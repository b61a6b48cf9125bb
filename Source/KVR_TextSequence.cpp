/*
 * Shows pages of 3D text in turn: each fades in, holds, then drifts along z while fading out, and
 * after a gap the next one follows, starting over after the last. The constructor runs the parser,
 * which appends pages to the sequence as it meets page breaks and the end of a file. Update then
 * has to be called every frame; it schedules, animates and draws. The sequence owns both pages and
 * items, and an item borrows its page and adds start time, position and fade.
 */
#include "KVR_TextSequence.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "KVR_Font3D.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_TextureMaterial.h"

namespace {

// The first token of a line against a keyword, over its first n characters.
bool Keyword(const char* token, const char* keyword, size_t n) { return strncasecmp(token, keyword, n) == 0; }

f32 EngineTime() { return g_graphics_engine ? g_graphics_engine->GetTime() : 0.0f; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Pages and items

KVR_TextPage::KVR_TextPage(const char* text, KVR_Font3D* font, const KVR_Colour& colour, const Vector3& scale,
                           float hold)
    : m_hold(hold), m_colour(colour), m_scale(scale), m_font(font)
{
    KVR_ASSERT(font != nullptr);
    if (text) {
        const size_t n = std::strlen(text) + 1;
        m_text = new char[n];
        std::memcpy(m_text, text, n);
    }
}

KVR_TextPage::~KVR_TextPage() { delete[] m_text; }

KVR_TextSequenceItem::KVR_TextSequenceItem(KVR_TextPage* page, float startTime, const Matrix34& placement)
    : m_page(page), m_matrix(placement), m_start_translation(placement.GetTranslation()), m_start_time(startTime)
{
}

// ---------------------------------------------------------------------------------------
// The sequence

KVR_TextSequence::KVR_TextSequence(KVR_Database* db, KVR_Font3D* font, const char* file)
    : KVR_DatabaseElement(db, file), m_font(font)
{
    // The asserted font is handed to every page the parser creates.
    KVR_ASSERT(font != nullptr);
    KVR_TextSequence_Parser parser(this);
    parser.Load(nullptr, file);
    // Taken after loading, so it is the first page, or end() when the file gave none.
    m_current_page = m_pages.begin();
}

KVR_TextSequence::~KVR_TextSequence()
{
    // Items go first because they point into the pages.
    DeleteItems();
    for (KVR_TextPage* page : m_pages) delete page;
    m_pages.clear();
}

void KVR_TextSequence::DeleteItems()
{
    for (KVR_TextSequenceItem* item : m_items) delete item;
    m_items.clear();
}

// The next Update shows a page without the usual gap. The current page is not rewound, so the
// sequence goes on with the page after the last one shown.
void KVR_TextSequence::Restart()
{
    DeleteItems();
    m_next_page_time = EngineTime();
}

// Stopping freezes the page in view, which is still drawn. Resuming drops it, since its start time
// kept ageing meanwhile, and waits a full gap.
void KVR_TextSequence::SetStopped(bool stopped)
{
    m_stopped = stopped;
    if (stopped) return;
    DeleteItems();
    m_next_page_time = -1.0f;
}

void KVR_TextSequence::Update(Matrix34 placement)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    const i32 renderMode = engine->m_render_mode;
    engine->m_render_mode = 0;  // glyphs are seen from both sides

    if (!m_stopped) {
        const f32 now = engine->GetTime();
        // A next time of -1 means nothing is scheduled. The gap starts once the last item has
        // gone, so pages do not overlap.
        if (m_items.empty() && m_next_page_time == -1.0f) m_next_page_time = now + KVR_TEXT_GAP;
        if (m_next_page_time != -1.0f && now >= m_next_page_time) {
            m_next_page_time = -1.0f;
            // Without pages there is nothing to show; the wait starts again.
            if (!m_pages.empty()) {
                if (m_current_page == m_pages.end()) m_current_page = m_pages.begin();
                // The item keeps the placement of this moment; later placements do not move a page
                // already in view.
                m_items.push_back(new KVR_TextSequenceItem(*m_current_page, now, placement));
                if (++m_current_page == m_pages.end()) m_current_page = m_pages.begin();
            }
        }
    }

    for (auto it = m_items.begin(); it != m_items.end();) {
        KVR_TextSequenceItem* item = *it;
        if (!m_stopped && UpdateItem(item)) {
            delete item;
            it = m_items.erase(it);
            continue;
        }
        DrawItem(item);
        ++it;
    }
    engine->m_render_mode = renderMode;
}

// Returns true once the item has expired and the caller must delete it. Position and fade are
// computed from the elapsed time, not accumulated, so the frame rate does not matter. With a
// fade-in of 1 and a hold of 3, t = 6 gives d = 2 past the hold.
bool KVR_TextSequence::UpdateItem(KVR_TextSequenceItem* item)
{
    const f32 t = EngineTime() - item->m_start_time;
    const f32 d = t - (KVR_TEXT_FADE_IN + item->m_page->m_hold);
    if (d >= KVR_TEXT_LEAVE) return true;
    if (d <= 0.0f) {
        item->m_fade = std::min(t / KVR_TEXT_FADE_IN, 1.0f);
        return false;
    }
    item->m_matrix.SetTranslation(item->m_start_translation + Vector3(0.0f, 0.0f, KVR_TEXT_SPEED * d));
    // The fade-out fills the end of the leaving phase: with a leave of 4 and a fade-out of 1, d =
    // 3.5 gives a fade of 0.5.
    const f32 fading = d - (KVR_TEXT_LEAVE - KVR_TEXT_FADE_OUT);
    if (fading > 0.0f) item->m_fade = std::max(1.0f - fading / KVR_TEXT_FADE_OUT, 0.0f);
    return false;
}

void KVR_TextSequence::DrawItem(KVR_TextSequenceItem* item)
{
    KVR_TextPage* page = item->m_page;
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!page->m_font || !engine) return;
    // The opacity belongs to the font's material, which pages share, so it is set before each
    // print.
    if (page->m_font->m_texture_material) page->m_font->m_texture_material->m_opacity = item->m_fade;
    engine->m_instance_scaled = true;
    engine->m_instance_scale = page->m_scale;
    // The page's text came from a file: it is printed as it is, never as a format.
    page->m_font->Print(item->m_matrix, page->m_colour, KVR_FONT3D_DRAW, "%s", page->m_text ? page->m_text : "");
    engine->m_instance_scaled = false;
}

// ---------------------------------------------------------------------------------------
// The parser

KVR_TextSequence_Parser::KVR_TextSequence_Parser(KVR_TextSequence* sequence) : m_sequence(sequence)
{
    m_folder = ".";
    // An empty header makes Load skip its header check.
    m_header = "";
    // A page keeps every character of its lines, also of lines longer than the buffer.
    m_split_long_lines = true;
}

KVR_TextFileParser* KVR_TextSequence_Parser::Clone()
{
    // The clone gathers text and settings of its own but adds to the same sequence. Pages of an
    // included file therefore precede the page its includer is still collecting.
    auto* clone = new KVR_TextSequence_Parser(m_sequence);
    clone->m_message_callback = m_message_callback;
    return clone;
}

void KVR_TextSequence_Parser::EndOfFile() { FlushPage(); }

void KVR_TextSequence_Parser::FlushPage()
{
    if (!m_sequence) return;
    // Colour, scale and hold are read here, so the last values set before the break apply to the
    // whole page, and they carry over to later pages. A page without text is added too.
    m_page = new KVR_TextPage(m_text, m_sequence->m_font, m_colour, m_scale, m_hold);
    m_sequence->m_pages.push_back(m_page);
    m_text[0] = '\0';
    m_length = 0;
}

void KVR_TextSequence_Parser::ParseLine(char* line)
{
    m_cursor = m_token_start = line;
    // The rest of a split line is text whatever it begins with.
    const char* token = m_continued ? "" : NextToken();
    if (Keyword(token, "@colour", 7)) {
        m_colour = NextColour();
        return;
    }
    if (Keyword(token, "@cls", 4)) {
        FlushPage();
        return;
    }
    // A value that is no number leaves the setting as it was.
    if (Keyword(token, "@scale", 6)) {
        NextFiniteVector3(m_scale, "@scale");
        return;
    }
    if (Keyword(token, "@hold", 5)) {
        NextFiniteFloat(m_hold, "@hold");
        return;
    }

    // ReadLine strips leading white space, line feed included, so a blank line arrives empty and
    // gets its line feed back.
    const char* text = *line ? line : "\n";
    size_t n = std::strlen(text);
    const size_t room = sizeof m_text - 1;
    // A page that cannot take the line ends before it.
    if (m_length > 0 && m_length + n > room) FlushPage();
    if (n > room) {
        ReportWarning("%s: Page text too long, cut at %d characters", m_path, static_cast<int>(room));
        n = room;
    }
    std::memcpy(m_text + m_length, text, n);
    m_length += n;
    m_text[m_length] = '\0';
}
