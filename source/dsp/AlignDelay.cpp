#include "dsp/AlignDelay.h"
#include <juce_dsp/juce_dsp.h>
