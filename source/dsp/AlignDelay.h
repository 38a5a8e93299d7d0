#pragma once
// placeholder until the signal chain lands
