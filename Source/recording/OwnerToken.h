#pragma once

#include <memory>

// The way back to an object the editor owns, for a callback that may come
// after the editor (its life token) or the object (its own token) has gone.
template <typename Object>
struct OwnerToken
{
    std::weak_ptr<const void> editor;
    std::weak_ptr<Object*> object;

    // The object while both still live, else null.
    Object* reach() const
    {
        if (editor.expired())
            return nullptr;
        const auto held = object.lock();
        return held != nullptr ? *held : nullptr;
    }
};
