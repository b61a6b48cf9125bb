// Shared set-up of the overlay and dialog tests: a tool device with texture formats, a
// reader that turns the tool font's glyph draws back into the texts printed, and a
// scripted dialog provider that answers the tool's dialogs and records what they asked.
#pragma once

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KVR_Camera.h"
#include "KVR_Font.h"
#include "KVR_Sprite.h"
#include "ToolSupport.h"

namespace tool_test {

// A tool device with texture formats, so that the font and the models can load theirs.
inline KVR_Device* MakeTextDevice(i32 type, i32 head)
{
    if (TheDevices().refuse) return nullptr;
    ++TheDevices().made;
    auto* device = new ToolDevice(type, head);
    device->m_opaque_format = KVR_PIXELFORMAT_RGB565;
    device->m_alpha_format = KVR_PIXELFORMAT_ARGB4444;
    return device;
}

// One Print as the screen shows it, in virtual-screen units.
struct TextRun {
    std::string text;
    f32 x = 0.0f, y = 0.0f;
    f32 height = 0.0f;  // of its glyphs: the line height at the font's scale
    KVR_Colour colour;
};

// Learns each character's glyph from the font itself, then reads drawn glyphs back as
// text: glyphs that follow each other on one line with the font's one-unit gap are one run.
class TextReader {
public:
    TextReader(KVR_Font* font, ToolDevice* device) : font_(font)
    {
        const f32 sx = font->m_scale_x, sy = font->m_scale_y;
        const bool background = font->m_background;
        font->m_scale_x = font->m_scale_y = 1.0f;
        font->m_background = false;
        for (int c = 32; c < 127; ++c) {
            device->Clear();
            // A lone '^' only marks the next character.
            if (c == '^')
                font->Print(Vector2(0.0f, 0.0f), "^^");
            else
                font->Print(Vector2(0.0f, 0.0f), "%c", c);
            for (const kvr_test::SpriteDraw& g : device->m_sprites)
                if (g.sprite == font->m_sprite) by_origin_[{g.origin.x, g.origin.y}] = static_cast<char>(c);
        }
        device->Clear();
        font->m_scale_x = sx;
        font->m_scale_y = sy;
        font->m_background = background;
    }

    // Every character has a glyph of its own.
    size_t Known() const { return by_origin_.size(); }

    std::vector<TextRun> Read(const ToolDevice& device) const
    {
        std::vector<TextRun> runs;
        const Vector2 scale = g_sprite_screen_scale, offset = g_sprite_screen_offset;
        const kvr_test::SpriteDraw* previous = nullptr;
        for (const kvr_test::SpriteDraw& g : device.m_sprites) {
            if (g.sprite != font_->m_sprite) continue;
            const auto found = by_origin_.find({g.origin.x, g.origin.y});
            const char c = found == by_origin_.end() ? '?' : found->second;
            const bool follows = previous && std::fabs(g.position.y - previous->position.y) < 1e-3f &&
                std::fabs(g.position.x - (previous->position.x + previous->size.x) - scale.x) < 1e-3f;
            if (!follows) {
                TextRun run;
                run.x = (g.position.x - offset.x) / scale.x;
                run.y = (g.position.y - offset.y) / scale.y;
                run.height = g.size.y / scale.y;
                run.colour = g.colour;
                runs.push_back(run);
            }
            runs.back().text += c;
            previous = &g;
        }
        return runs;
    }

    static std::vector<std::string> Texts(const std::vector<TextRun>& runs)
    {
        std::vector<std::string> texts;
        for (const TextRun& r : runs) texts.push_back(r.text);
        return texts;
    }

private:
    KVR_Font* font_;
    std::map<std::pair<f32, f32>, char> by_origin_;
};

// Answers the tool's dialogs from a script and records what each dialog asked for.
class ScriptedDialogs : public win::DialogProvider {
public:
    struct FileAnswer {
        bool ok = false;
        std::string path;
        std::function<void()> meanwhile;  // runs while the dialog is open
    };
    struct ColourRequest {
        win::HWND owner;
        win::COLORREF initial;
        win::DWORD flags;
    };

    std::deque<FileAnswer> file_answers;                        // cancel when empty
    std::deque<std::pair<bool, win::COLORREF>> colour_answers;  // cancel when empty
    std::vector<win::FileDialogRequest> file_requests;
    std::vector<ColourRequest> colour_requests;
    std::vector<int> cursor_counts;  // the cursor's display count while each dialog was open

    bool ChooseFile(const win::FileDialogRequest& request, std::string& path) override
    {
        file_requests.push_back(request);
        NoteCursor();
        if (file_answers.empty()) return false;
        FileAnswer answer = file_answers.front();
        file_answers.pop_front();
        if (answer.meanwhile) answer.meanwhile();
        path = answer.path;
        return answer.ok;
    }

    bool ChooseColour(win::HWND owner, win::COLORREF initial, win::COLORREF[16], win::DWORD flags,
                      win::COLORREF& chosen) override
    {
        colour_requests.push_back({owner, initial, flags});
        NoteCursor();
        if (colour_answers.empty()) return false;
        const auto answer = colour_answers.front();
        colour_answers.pop_front();
        chosen = answer.second;
        return answer.first;
    }

    static int CursorCount()
    {
        const int count = win::ShowCursor(win::TRUE) - 1;
        win::ShowCursor(win::FALSE);
        return count;
    }

private:
    void NoteCursor() { cursor_counts.push_back(CursorCount()); }
};

// The tool on text-keeping devices with the scripted dialogs installed.
class OverlayTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        KVR_SetDeviceFactory(MakeTextDevice);
        previous_dialogs_ = win::SetDialogProvider(&dialogs_);
    }
    void TearDown() override
    {
        win::SetDialogProvider(previous_dialogs_ == win::GetNativeDialogProvider() ? nullptr : previous_dialogs_);
        ToolTest::TearDown();
    }

    // Starts the tool and learns its font.
    void StartWithText(const char* commandLine = "")
    {
        ASSERT_EQ(Start(commandLine), 0u);
        ASSERT_NE(tool_->m_font, nullptr);
        ASSERT_NE(tool_->m_font->m_sprite, nullptr);
        reader_ = std::make_unique<TextReader>(tool_->m_font, Device());
        ASSERT_EQ(reader_->Known(), 95u) << "a glyph for every character from 32 to 126";
        kvr_test::Messages().Clear();
    }

    ToolDevice* Device() { return static_cast<ToolDevice*>(g_graphics_engine->m_devices[0]); }

    // The texts of one frame.
    std::vector<TextRun> Frame()
    {
        Device()->Clear();
        tool_->RenderFrame(0);
        return reader_->Read(*Device());
    }

    win::HWND Window() { return static_cast<win::HWND>(g_graphics_engine->m_window); }

    ScriptedDialogs dialogs_;
    win::DialogProvider* previous_dialogs_ = nullptr;
    std::unique_ptr<TextReader> reader_;
};

}  // namespace tool_test
