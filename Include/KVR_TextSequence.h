// Text sequences: pages of 3D text, read from a text file, shown one after the other at a
// placement. Each page fades in, stays for its hold time, then flies away along the world
// z axis while it fades out, and the next page follows.
#pragma once

#include <cstddef>
#include <list>

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_Font3D.h"
#include "KVR_Holder.h"
#include "KVR_TextFileParser.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Font3D;

enum {
    KVR_TEXT_PAGE_SIZE = 2000,  // the text of one page, terminator included
};

// Timing of a page on screen, in seconds (and world units per second).
constexpr f32 KVR_TEXT_FADE_IN = 1.0f;
constexpr f32 KVR_TEXT_LEAVE = 3.0f;  // moving away, fading out in its last second
constexpr f32 KVR_TEXT_FADE_OUT = 1.0f;
constexpr f32 KVR_TEXT_SPEED = 150.0f;  // along world +z while leaving
constexpr f32 KVR_TEXT_GAP = 3.0f;      // from an empty screen to the next page

class KVR_TextPage {
public:
    f32 m_hold = 2.0f;
    KVR_Colour m_colour;
    Vector3 m_scale{1.0f, 1.0f, 1.0f};
    KVR_Ref<KVR_Font3D> m_font;  // not owned; NULL once deleted, and the page draws nothing
    char* m_text = nullptr;      // owned copy, or NULL

    KVR_TextPage(const char* text, KVR_Font3D* font, const KVR_Colour& colour, const Vector3& scale, float hold);
    KVR_TextPage(const KVR_TextPage&) = delete;
    KVR_TextPage& operator=(const KVR_TextPage&) = delete;
    ~KVR_TextPage();
};

class KVR_TextSequenceItem {
public:
    KVR_TextPage* m_page = nullptr;  // not owned
    Matrix34 m_matrix;               // where the page appeared; its translation moves
    Vector3 m_start_translation;
    f32 m_start_time = 0.0f;  // engine time
    f32 m_fade = 1.0f;        // 0..1

    KVR_TextSequenceItem(KVR_TextPage* page, float startTime, const Matrix34& placement);
};

// An element of no database list: nothing finds it by name, and it unlinks nothing.
class KVR_TextSequence : public KVR_DatabaseElement {
public:
    bool m_stopped = false;
    KVR_Ref<KVR_Font3D> m_font;                         // not owned
    std::list<KVR_TextSequenceItem*> m_items;           // the pages on screen, oldest first; owned
    std::list<KVR_TextPage*> m_pages;                   // in file order; owned
    std::list<KVR_TextPage*>::iterator m_current_page;  // the next page to show
    f32 m_next_page_time = -1.0f;                       // engine time; -1 for none scheduled

    // Reads the pages of file (looked up in the current folder).
    KVR_TextSequence(KVR_Database* db, KVR_Font3D* font, const char* file);
    ~KVR_TextSequence() override;

    int GetType() override { return KVR_ELEMENT_TEXT_SEQUENCE; }

    // Once per frame: shows the next page when it is due, moves and fades the pages on
    // screen and draws them at placement, with every face drawn. The engine's render
    // mode is as before afterwards.
    void Update(Matrix34 placement);
    // The pages on screen go; the next page appears at the next Update.
    void Restart();
    // While stopped, pages on screen neither move, fade nor end, and none appears. Going
    // on again clears the screen and starts the wait for the next page afresh.
    void SetStopped(bool stopped);

    // Moves and fades the item for the engine time; true when it has left.
    bool UpdateItem(KVR_TextSequenceItem* item);
    void DrawItem(KVR_TextSequenceItem* item);

private:
    void DeleteItems();
};

class KVR_TextSequence_Parser : public KVR_TextFileParser {
public:
    KVR_TextSequence* m_sequence = nullptr;
    KVR_TextPage* m_page = nullptr;  // the page most recently made
    KVR_Colour m_colour = KVR_Colour::White;
    f32 m_hold = 2.0f;
    Vector3 m_scale{1.0f, 1.0f, 1.0f};
    char m_text[KVR_TEXT_PAGE_SIZE] = {};  // the page being collected
    std::size_t m_length = 0;              // of m_text

    explicit KVR_TextSequence_Parser(KVR_TextSequence* sequence);

    // The page being collected is made at the end of every file.
    void EndOfFile() override;
    // A parser for the same sequence with the construction settings.
    KVR_TextFileParser* Clone() override;
    void ParseLine(char* line) override;

    // The collected text (also none) becomes a page with the current settings.
    void FlushPage();
};
