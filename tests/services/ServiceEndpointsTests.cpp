/*
 * Checks how ServiceEndpoints turns settings into addresses: a removed key gives the built-in
 * value, a stored value takes its place, and the central address must also pass a check of scheme
 * and host. Both tests change the shared UiSettings, so the first removes the two keys whose
 * defaults it compares.
 */
#include <gtest/gtest.h>

#include "foundation/UiSettings.h"
#include "services/ServiceEndpoints.h"

TEST (ServiceEndpoints, SettingsOverrideTheBuiltInAddresses)
{
    const auto settings = UiSettings::shared();
    settings->file.removeValue (ServiceEndpoints::centralRootSetting.key);
    settings->file.removeValue (ServiceEndpoints::feedbackMailSetting.key);
    EXPECT_EQ (ServiceEndpoints::centralBase(), juce::String (ServiceEndpoints::centralRootSetting.builtIn) + "/central");
    EXPECT_EQ (ServiceEndpoints::feedbackMail(), ServiceEndpoints::feedbackMailSetting.builtIn);
    EXPECT_TRUE (juce::String (ServiceEndpoints::stunServerSetting.builtIn).startsWith ("stun:"));
    for (const auto* builtIn : { ServiceEndpoints::centralRootSetting.builtIn, ServiceEndpoints::staticHostSetting.builtIn,
                                 ServiceEndpoints::webHostSetting.builtIn })
        EXPECT_TRUE (juce::String (builtIn).startsWith ("https://")) << builtIn;

    // Blanks around the value and the closing slash are dropped, so a path can be appended with a
    // single slash.
    settings->file.setValue (ServiceEndpoints::staticHostSetting.key, " https://files.test/ ");
    // A stored empty value is not the same as a removed key: it does not fall back to the built-in
    // one.
    settings->file.setValue (ServiceEndpoints::webHostSetting.key, "");
    settings->file.setValue (ServiceEndpoints::feedbackMailSetting.key, "");
    EXPECT_EQ (ServiceEndpoints::staticHost(), "https://files.test");
    EXPECT_EQ (ServiceEndpoints::webHost(), "") << "empty means not configured";
    EXPECT_EQ (ServiceEndpoints::feedbackMail(), "");
}

TEST (ServiceEndpoints, TheCentralServiceIsReachedOverHttpsOrLoopbackOnly)
{
    struct Case
    {
        const char* root;
        const char* base;
    };
    const Case cases[] = {
        { "https://central.test", "https://central.test/central" },
        { "HTTPS://central.test//", "HTTPS://central.test/central" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/central" },
        { "http://localhost:9", "http://localhost:9/central" },
        { "http://localhost", "http://localhost/central" },
        { "", "" },
        { "https://", "" },
        { "http://central.test", "" },
        { "http://localhost.central.test", "" },
        { "http://127.0.0.1@central.test", "" },
        { "http://127.0.0.1:80@central.test", "" },
        { "http://127.0.0.10", "" },
        { "ftp://127.0.0.1", "" },
        { "central.test", "" },
    };
    const auto settings = UiSettings::shared();
    for (const auto& c : cases)
    {
        settings->file.setValue (ServiceEndpoints::centralRootSetting.key, c.root);
        EXPECT_EQ (ServiceEndpoints::centralBase(), juce::String (c.base)) << c.root;
    }
}
