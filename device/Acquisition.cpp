// The acquisition state, alive for the whole process.
#include "Acquisition.h"

SampleBlock Samples{};
std::int32_t TriggerLevel = 0;
std::int32_t TriggerMode = 0;
