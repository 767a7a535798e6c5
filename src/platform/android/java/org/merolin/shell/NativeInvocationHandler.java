package org.merolin.shell;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;

/**
 * Hands the calls of a proxy to the native handler known by {@code id}. The
 * methods every object has are answered here, without a trip to native code.
 */
final class NativeInvocationHandler implements InvocationHandler {
  private final long id;
  private final Class<?> iface;

  private NativeInvocationHandler(long id, Class<?> iface) {
    this.id = id;
    this.iface = iface;
  }

  static Object newProxy(Class<?> iface, long id) {
    return Proxy.newProxyInstance(
        iface.getClassLoader(), new Class<?>[] {iface}, new NativeInvocationHandler(id, iface));
  }

  @Override
  public Object invoke(Object proxy, Method method, Object[] args) {
    if (method.getDeclaringClass() == Object.class) {
      switch (method.getName()) {
        case "hashCode":
          return System.identityHashCode(proxy);
        case "equals":
          return proxy == args[0];
        case "toString":
          return "NativeProxy#" + id + "(" + iface.getName() + ")";
        default:
          break;
      }
    }
    Object result = invokeNative(id, method.getName(), args == null ? new Object[0] : args);
    Class<?> type = method.getReturnType();
    return result == null && type.isPrimitive() ? zeroOf(type) : result;
  }

  // A dropped handler and a handler answering nothing leave a primitive
  // return type with its zero instead of a NullPointerException.
  private static Object zeroOf(Class<?> type) {
    if (type == boolean.class) return false;
    if (type == char.class) return '\0';
    if (type == byte.class) return (byte) 0;
    if (type == short.class) return (short) 0;
    if (type == int.class) return 0;
    if (type == long.class) return 0L;
    if (type == float.class) return 0f;
    if (type == double.class) return 0d;
    return null; // void
  }

  private static native Object invokeNative(long id, String method, Object[] args);
}
