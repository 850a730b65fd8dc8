#version 300 es
#define F(a, b) (a + b)
void main() {
    gl_Position = vec4(F(1.0));
}
