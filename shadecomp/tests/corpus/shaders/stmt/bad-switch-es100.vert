#version 100
uniform int n;
void main() {
    switch (n) { default: break; }
    gl_Position = vec4(0.0);
}
