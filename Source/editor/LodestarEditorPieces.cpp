// The "pieces" function and event: the maker's piece list for the page.

#include "editor/LodestarEditor.h"

void LodestarEditor::piecesFunction (const juce::Array<juce::var>& args, Completion completion)
{
    if (args.size() >= 1 && args[0].isString() && args[0].toString() == "want")
        pieceList.want ([safe = juce::Component::SafePointer<LodestarEditor> (this)] {
            if (safe != nullptr)
                safe->sendPieces();
        });
    completion (pieceList.loadCached());
}

void LodestarEditor::sendPieces()
{
    browser->emitEventIfBrowserIsVisible ("pieces", pieceList.loadCached());
}
