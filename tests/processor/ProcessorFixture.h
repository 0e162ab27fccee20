#pragma once

#include <gtest/gtest.h>

#include "processor/LodestarProcessor.h"
#include "support/IsolatedHome.h"

namespace orvo::test
{
// A processor prepared at 48 kHz with every effect unit ready, for tests that
// drive its steps one by one.
class PreparedProcessorTest : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSamples = 512;

    void SetUp() override { prepare (processor); }

    static void prepare (LodestarProcessor& p)
    {
        p.prepareToPlay (rate, blockSamples);
        p.gate.prepare (rate);
        p.compressor.prepare (rate);
        p.eq.prepare (rate);
        p.stereoImage.prepare (rate);
        p.expander.prepare (rate);
        p.harmonicDrive.prepare (rate);
        p.reverb.setSampleRate (rate);
        p.atmosBed.prepare (rate);
        p.resetEffects();
    }

    // Sets a parameter by its plain value.
    static void set (LodestarProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    void set (const char* id, float value) { set (processor, id, value); }

    IsolatedHome home;
    LodestarProcessor processor;
};
} // namespace orvo::test
