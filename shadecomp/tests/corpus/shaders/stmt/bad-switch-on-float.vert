#version 300 es
uniform float u;
void main() {
    switch (u) { case 0: break; }
    gl_Position = vec4(0.0);
}
