#version 300 es
struct Light {
    vec3 dir;
    float power;
};
void main() {
    Light l = Light(vec3(1.0), 2.0);
    gl_Position = vec4(l.dir * l.power, 1.0);
}
