// The A3D sound driver: the DirectSound driver's source built with its A3D parts.
#define ZAVDSND_A3D 1
#include "drivers/sound/zavdsnd.cpp"
