/*
 * Opens a save dialog through the editor's port and makes the chosen file carry the wanted
 * extension. If that changes the name to one that already exists, the same function runs again
 * from inside the callback, starting at the new name.
 */
#include "recording/SaveTargetChooser.h"

void chooseSaveTarget (const ChooserPort& port, ChooserRequest request, const juce::String& extension,
                       std::weak_ptr<const void> owner, std::function<void (const juce::URL&)> chosen)
{
    if (port == nullptr || owner.expired())
        return;

    // The callback may run after this function has returned, so it holds its own copies, the port
    // among them for a second dialog.
    port (request, [port, request, extension, owner, chosen = std::move (chosen)] (const juce::URL& url)
          {
              if (owner.expired())
                  return;

              // A cancelled dialog's empty URL is not a local file, so it is passed on here too.
              if (! url.isLocalFile() || extension.isEmpty())
              {
                  chosen (url);
                  return;
              }

              const auto file = url.getLocalFile();
              const auto target = file.withFileExtension (extension);
              // Choosing "take" with ".zip" when take.zip exists asks again at take.zip. Accepting
              // that name leaves target equal to file, which ends the repetition.
              if (target != file && target.exists())
              {
                  // The warning the user saw, if any, was about another file.
                  auto next = request;
                  next.initialFile = target;
                  chooseSaveTarget (port, std::move (next), extension, owner, chosen);
                  return;
              }

              chosen (juce::URL (target));
          });
}

juce::File startFolder (juce::File::SpecialLocationType location)
{
    const auto folder = juce::File::getSpecialLocation (location);
    return folder.isDirectory() ? folder : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
