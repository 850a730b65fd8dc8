#version 300 es
uniform int n;
void main() {
    switch (n) { case 1: break; case 1: break; }
    gl_Position = vec4(0.0);
}
