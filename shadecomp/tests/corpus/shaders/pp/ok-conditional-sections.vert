#version 300 es
#define LEVEL 2
#if LEVEL > 1 && defined(LEVEL)
const float k = 2.0;
#elif LEVEL == 1
const float k = 1.0;
#else
#error no level
#endif
void main() {
    gl_Position = vec4(k);
}
