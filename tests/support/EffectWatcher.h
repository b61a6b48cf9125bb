// A holder of one debris chunk's effect (or any node) that runs an action when it goes: how
// tests start deletions from inside another.
#pragma once

#include <functional>
#include <utility>

#include "Kavorin.h"

class EffectWatcher : public KVR_Holder {
public:
    EffectWatcher(KVR_Node* effect, std::function<void()> action) : m_effect(*this, effect), m_action(std::move(action))
    {
    }
    void LetGoOf(const KVR_Going&) noexcept override
    {
        ++m_told;
        if (m_action) m_action();
    }

    KVR_Ref<KVR_Node> m_effect;
    std::function<void()> m_action;
    int m_told = 0;
};
