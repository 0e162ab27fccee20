#pragma once

// The network link of one processor: rooms, peers and the note, tempo and
// sound exchange between players. The processor creates it on first use and
// ends it first in its destructor.
class Link
{
public:
    Link() = default;

    Link (const Link&) = delete;
    Link& operator= (const Link&) = delete;
};
